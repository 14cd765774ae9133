// COG reader: probe, header and directory loading, level transforms, window
// reads in batches of coalesced range requests, tile assembly.
#include "cloud/geotiff/cog_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <future>

#include <unistd.h>

#include "cloud/geotiff/decompress.hpp"
#include "core/parallel.hpp"

namespace olv::cloud {

namespace {

// Passed to fetch_ranges with every batch as the largest byte gap between neighbouring tile ranges
// that may still be coalesced into one request.
constexpr std::uint64_t kMaxGap = 4096;
// Guards against directories that declare absurd sizes: a read larger than
// these is refused instead of exhausting memory.
constexpr std::uint64_t kMaxTileBytes = std::uint64_t(1) << 31;
// 2^22 = 4,194,304 tiles: read_window refuses any window that would need more tiles than this
// before planning a single request.
constexpr std::uint64_t kMaxWindowTiles = std::uint64_t(1) << 22;

// Memory the system can still hand out, in bytes: MemAvailable of
// /proc/meminfo, else the physical memory; 0 when neither is known.
std::uint64_t available_memory() {
    // On systems without /proc/meminfo the open fails and the sysconf fallback below is used
    // instead.
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        std::fclose(f);
        if (found) return static_cast<std::uint64_t>(kb) * 1024;
    }
    // sysconf reports -1 when a value is unknown, so both must be positive; the 0 returned
    // otherwise makes read_window skip its memory check.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

// Formats up to the first ten bytes as two-digit hex separated by spaces; a four-byte buffer fits
// one " ff" group plus the terminator. Used only in the debug dump.
std::string hex10(const Bytes& b) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < 10 && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

std::string fmt_g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

Bytes to_bytes(std::string&& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// The variable being set at all turns on the debug output, whatever its value, including an empty
// one; it is read anew on every call.
bool cog_debug() { return std::getenv("OLVANTA_COG_DEBUG") != nullptr; }

// Steps run in a fixed order: HEAD for the size, one header range, then read_structure, which may
// fetch further ranges through the reader's own client before the reader is returned.
CloudResult<CogReader> CogReader::open(const std::string& url, CogReaderOptions options) {
    // A default NoAuth here means every later *options_.auth, such as the one in assemble_raster,
    // has an object to refer to.
    if (!options.auth) options.auth = std::make_shared<NoAuth>();
    auto client = HttpClient::create({options.timeout, options.max_retries});
    if (!client.ok()) return client.error();
    // This reference stays valid after options is moved at 680, because it points at the object
    // the shared_ptr owns and the moved pointer still owns it.
    const CloudAuth& auth = *options.auth;

    auto head = client->head(url, auth);
    if (!head.ok()) return head.error();
    // A missing Content-Length is held as 0, read below as an unknown file size.
    std::uint64_t size = head->content_length.value_or(0);

    // Header: the first 64 KiB (the whole file when it is smaller).
    const std::uint64_t n = size > 0 ? std::min(size, kHeaderBytes) : kHeaderBytes;
    Bytes header;
    {
        auto r = client->fetch_range(url, 0, n, auth);
        if (!r.ok()) return r.error();
        header = to_bytes(std::move(r).value());
    }
    // A server that reports no size but answers the header range with fewer
    // bytes than asked has shown where the file ends: later reads must not ask
    // past it (a range starting at the end draws a 416).
    if (size == 0 && header.size() < n) size = header.size();

    // The client is moved into the reader here, so the fetch lambda must use reader.client_ rather
    // than the local result.
    CogReader reader(url, std::move(client).value(), std::move(options));
    const HttpClient& http = reader.client_;
    auto structure = read_structure(header, size, [&](std::uint64_t offset, std::uint64_t length) -> CloudResult<Bytes> {
        auto r = http.fetch_range(url, offset, length, auth);
        if (!r.ok()) return r.error();
        return to_bytes(std::move(r).value());
    });
    if (!structure.ok()) return structure.error();
    reader.order_ = structure->order;
    reader.geo_ = std::move(structure->geo);
    reader.ifds_ = std::move(structure->ifds);
    return reader;
}

// Level 0 supplies the full-resolution size and tiling; num_overviews counts the remaining levels.
CogMetadata CogReader::metadata() const {
    const IfdInfo& i = ifds_.front();
    CogMetadata m;
    m.url = url_;
    m.width = i.width;
    m.height = i.height;
    m.tile_width = i.tile_width;
    m.tile_height = i.tile_height;
    m.bits_per_sample = i.bits_per_sample;
    m.sample_format = i.sample_format;
    m.compression = i.compression;
    m.num_overviews = ifds_.size() - 1;
    m.transform = geo_.geo_transform;
    m.crs = geo_.crs;
    m.nodata = geo_.nodata;
    return m;
}

// Returns a copy of the level's directory, or an invalid_tiff error naming the index and the
// number of levels available.
CloudResult<IfdInfo> CogReader::get_ifd(std::size_t level) const {
    if (level >= ifds_.size())
        return CloudError::invalid_tiff("IFD index " + std::to_string(level) + " out of range (have " +
                                        std::to_string(ifds_.size()) + ")");
    return ifds_[level];
}

// Overview pixels are larger by the ratio of base to overview size: a 10000-wide base with a
// 2500-wide overview gives four times the pixel width. The origin is kept, rotation is dropped,
// and an out-of-range level returns the base transform unchanged.
GeoTransform CogReader::level_transform(std::size_t level) const {
    GeoTransform t = geo_.geo_transform;
    if (level == 0 || level >= ifds_.size()) return t;
    const IfdInfo& base = ifds_.front();
    const IfdInfo& ovr = ifds_[level];
    t.pixel_width = t.pixel_width * static_cast<double>(base.width) / static_cast<double>(ovr.width);
    t.pixel_height = t.pixel_height * static_cast<double>(base.height) / static_cast<double>(ovr.height);
    t.row_rotation = 0.0;
    t.col_rotation = 0.0;
    return t;
}

CloudResult<RasterF64> CogReader::read_bbox(const BBox& bbox, std::optional<std::size_t> level) {
    // A box with a NaN corner covers nothing; a box whose minimum and maximum
    // are swapped spans the same window (smaller and larger positions).
    for (double v : bbox)
        if (std::isnan(v)) return CloudError::bbox_outside_raster();
    // Without a level the full-resolution image is read.
    return read_window(level.value_or(0), bbox, true);
}

CloudResult<RasterF64> CogReader::read_full(std::optional<std::size_t> level) {
    const std::size_t lv = level.value_or(0);
    auto ifd = get_ifd(lv);
    if (!ifd.ok()) return ifd.error();
    const GeoTransform t = level_transform(lv);
    const double w = ifd->width, h = ifd->height;
    // The four image corners are mapped to world coordinates, so the box below is correct even for
    // a negative pixel height, where the bottom corners give the smallest y.
    const double xs[4] = {t.x(0, 0), t.x(0, w), t.x(h, 0), t.x(h, w)};
    const double ys[4] = {t.y(0, 0), t.y(0, w), t.y(h, 0), t.y(h, w)};
    double minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < 4; ++i) {
        // A NaN corner is skipped: a NaN running value is replaced by the next corner and a NaN
        // corner leaves the running value as it is.
        minx = std::isnan(minx) ? xs[i] : std::isnan(xs[i]) ? minx : std::min(minx, xs[i]);
        maxx = std::isnan(maxx) ? xs[i] : std::isnan(xs[i]) ? maxx : std::max(maxx, xs[i]);
        miny = std::isnan(miny) ? ys[i] : std::isnan(ys[i]) ? miny : std::min(miny, ys[i]);
        maxy = std::isnan(maxy) ? ys[i] : std::isnan(ys[i]) ? maxy : std::max(maxy, ys[i]);
    }
    return read_window(lv, BBox{minx, miny, maxx, maxy}, false);
}

// Checks run from cheapest to most costly: the level, then zero tile sizes, then the pixel window,
// available memory, tile size and tile count, before any tile is fetched.
CloudResult<RasterF64> CogReader::read_window(std::size_t level, const BBox& bbox, bool) {
    auto ifd = get_ifd(level);
    if (!ifd.ok()) return ifd.error();
    const IfdInfo& info = ifds_[level];
    const GeoTransform t = level_transform(level);
    // Zero-sized tiles count as a broken TIFF only when the box actually meets the raster;
    // otherwise the outside-extent error wins.
    if (info.tile_width == 0 || info.tile_height == 0) {
        if (pixel_window(bbox, t, info.width, info.height))
            return CloudError::invalid_tiff("tile width or height is 0");
        return CloudError::bbox_outside_raster();
    }
    const auto pw = pixel_window(bbox, t, info.width, info.height);
    if (!pw) return CloudError::bbox_outside_raster();
    // The pixel window holds end-exclusive column and row bounds, so a window of 2000 columns by
    // 1000 rows gives 2,000,000 cells, 16,000,000 bytes as doubles.
    const std::uint64_t cells = ((*pw)[2] - (*pw)[0]) * ((*pw)[3] - (*pw)[1]);
    const std::uint64_t avail = available_memory();
    // When available memory is unknown (0) the check is skipped.
    if (avail > 0 && cells > avail / sizeof(double))
        return CloudError::out_of_memory("a window of " + std::to_string((*pw)[3] - (*pw)[1]) + " x " +
                                         std::to_string((*pw)[2] - (*pw)[0]) + " cells needs " +
                                         std::to_string(cells) + " x 8 bytes, more than the " +
                                         std::to_string(avail) + " bytes available");
    // Bytes per sample are rounded up to whole bytes, so 15-bit samples count as 2; a 512 x 512
    // tile of 4-byte samples is 1 MiB against the 2 GiB limit.
    const std::uint64_t tile_bytes = std::uint64_t(info.tile_width) * info.tile_height *
                                     ((info.bits_per_sample + 7u) / 8u);
    if (tile_bytes > kMaxTileBytes)
        return CloudError::invalid_tiff("tile of " + std::to_string(info.tile_width) + "x" +
                                        std::to_string(info.tile_height) + " pixels is too large");
    // Bounds are end-exclusive, hence the -1: columns 100 to 1099 with 512-wide tiles span tile
    // columns 0 to 2, that is 3 tiles.
    const std::uint64_t tiles_x = ((*pw)[2] - 1) / info.tile_width - (*pw)[0] / info.tile_width + 1;
    const std::uint64_t tiles_y = ((*pw)[3] - 1) / info.tile_height - (*pw)[1] / info.tile_height + 1;
    if (tiles_x * tiles_y > kMaxWindowTiles)
        return CloudError::invalid_tiff("window of " + std::to_string(tiles_x * tiles_y) + " tiles is too large to read");
    auto win = tiles_for_bbox(bbox, t, info.width, info.height, info.tile_width, info.tile_height);
    if (!win) return CloudError::bbox_outside_raster();
    return assemble_raster(level, info, t, *win);
}

// Phases run in order: plan from the cache, fetch and decode the rest in batches, check every
// tile's sample count, convert into the output, then set georeferencing.
CloudResult<RasterF64> CogReader::assemble_raster(std::size_t level, const IfdInfo& ifd, const GeoTransform& t,
                                                  const TileWindow& win) {
    const bool debug = cog_debug();
    const std::size_t b = (ifd.bits_per_sample + 7u) / 8u;
    TileLayout layout;
    layout.compression = ifd.compression;
    layout.predictor = ifd.predictor;
    layout.bits_per_sample = ifd.bits_per_sample;
    layout.tile_width = ifd.tile_width;
    layout.tile_height = ifd.tile_height;
    layout.order = order_;
    // The decoded tile size is used as the per-item work estimate for parallel_rows and shown in
    // the debug dump.
    const std::size_t expected = layout.expected_size();

    // Plan: cached tiles are ready; the others with a non-zero byte count are queued.
    const std::size_t n_tiles = win.tiles.size();
    std::vector<TileCache::Value> decoded(n_tiles);
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < n_tiles; ++i) {
        const auto& ref = win.tiles[i];
        // Keys combine level and tile index, so tiles of different overviews never collide in the
        // shared cache.
        if (auto hit = cache_.lookup({level, ref.index})) {
            decoded[i] = std::move(hit);
            continue;
        }
        // Tiles without an offset or byte count, or with a zero byte count, stay null and are
        // written as NaN during assembly.
        if (ref.index < ifd.tile_offsets.size() && ref.index < ifd.tile_byte_counts.size() &&
            ifd.tile_byte_counts[ref.index] != 0)
            queue.push_back(i);
    }

    // Fetch and decode in batches. The next batch is requested while the
    // current one decodes, so network waits overlap the decoding; results and
    // errors are still taken batch after batch, in queue order.
    const std::size_t batch = std::max<std::size_t>(1, options_.batch_tiles);
    bool first_decoded = true;
    auto fetch_batch = [this, &queue, &win, &ifd, batch](std::size_t q0) {
        const std::size_t q1 = std::min(queue.size(), q0 + batch);
        std::vector<ByteRange> ranges;
        ranges.reserve(q1 - q0);
        for (std::size_t q = q0; q < q1; ++q) {
            const auto idx = win.tiles[queue[q]].index;
            ranges.push_back({ifd.tile_offsets[idx], ifd.tile_byte_counts[idx]});
        }
        return client_.fetch_ranges(url_, ranges, *options_.auth, kMaxGap);
    };
    std::future<CloudResult<std::vector<std::string>>> pending;
    // The first batch is requested before the loop so that the loop always has a pending result to
    // wait on.
    if (!queue.empty()) pending = std::async(std::launch::async, fetch_batch, std::size_t(0));
    for (std::size_t q0 = 0; q0 < queue.size(); q0 += batch) {
        const std::size_t q1 = std::min(queue.size(), q0 + batch);
        // If a later return leaves a batch in flight, the destructor of a std::async future blocks
        // until it ends, so the references fetch_batch captures outlive its use.
        auto bodies = pending.get();
        if (!bodies.ok()) return bodies.error();
        // The next batch is launched after this one arrives and before it is decoded, which is
        // what overlaps network waits with decoding.
        if (q1 < queue.size()) pending = std::async(std::launch::async, fetch_batch, q1);
        const std::size_t m = q1 - q0;
        std::vector<std::optional<CloudResult<Bytes>>> out(m);
        // Each slot is filled by exactly one call, so parallel tasks write disjoint entries of
        // out.
        auto decode_one = [&](std::size_t k) { out[k].emplace(decode_tile(as_bytes(bodies.value()[k]), layout)); };
        if (debug) {
            for (std::size_t k = 0; k < m; ++k) decode_one(k);
        } else {
            parallel_rows(m, expected, [&](std::size_t k0, std::size_t k1) {
                for (std::size_t k = k0; k < k1; ++k) decode_one(k);
            });
        }
        // Results are examined in queue order after the whole batch decodes, so the earliest
        // failing tile's error is the one returned.
        for (std::size_t k = 0; k < m; ++k) {
            if (!out[k]->ok()) return out[k]->error();
            // The shared pointer is held both by the cache and by decoded, so later inserts that
            // evict it from a small cache do not free a tile the assembly still needs.
            auto bytes = std::make_shared<const Bytes>(std::move(*out[k]).value());
            if (debug && ifd.predictor != 1 && ifd.predictor != 2 && ifd.predictor != 3)
                std::fprintf(stderr, "    [pred] UNSUPPORTED: predictor=%u\n", unsigned(ifd.predictor));
            if (debug && first_decoded) {
                if (ifd.predictor == 2)
                    std::fprintf(stderr, "    [pred] undo horiz-diff: bps=%zu tw=%u len=%zu\n", b, ifd.tile_width,
                                 bytes->size());
                else if (ifd.predictor == 3) {
                    float f = 0.0f;
                    if (bytes->size() >= 4) std::memcpy(&f, bytes->data(), 4);
                    std::fprintf(stderr, "    [pred] undo fp-predictor: bps=%zu tw=%u sample[0]=%s\n", b,
                                 ifd.tile_width, fmt_g(f).c_str());
                }
            }
            first_decoded = false;
            const std::size_t i = queue[q0 + k];
            cache_.insert({level, win.tiles[i].index}, bytes);
            decoded[i] = std::move(bytes);
        }
    }

    // Assembly. The window's tiles cover it exactly once, so each cell is
    // written once: from its tile, or NaN when the tile is missing.
    const std::uint64_t rows = win.out_rows(), cols = win.out_cols();
    // Left uninitialised because the conversion loop writes every window cell, either from its
    // tile or as NaN.
    RasterF64 out = RasterF64::uninitialised(rows, cols);
    double* cells = out.mutable_data();
    const std::uint64_t tw = ifd.tile_width, th = ifd.tile_height;
    const std::uint64_t want = tw * th;
    bool first_dump = true;
    std::size_t assembled = 0;
    for (std::size_t i = 0; i < n_tiles; ++i) {
        if (!decoded[i]) continue;
        const auto& ref = win.tiles[i];
        const Bytes& bytes = *decoded[i];
        if (debug && first_dump && bytes.size() > 9) {
            first_dump = false;
            std::fprintf(stderr, "    [cog] tile(%llu,%llu) idx=%llu raw[0..10]: %s \xE2\x86\x92 u16 LE: [%u, %u, ...]\n",
                         (unsigned long long)ref.col, (unsigned long long)ref.row, (unsigned long long)ref.index,
                         hex10(bytes).c_str(), unsigned(bytes[0] | (bytes[1] << 8)),
                         unsigned(bytes[2] | (bytes[3] << 8)));
            std::fprintf(stderr, "    [cog] pred=%u comp=%u bps=%u sf=%u raw_len=%zu expected=%zu\n",
                         unsigned(ifd.predictor), unsigned(ifd.compression), unsigned(ifd.bits_per_sample),
                         unsigned(ifd.sample_format), bytes.size(), expected);
        }
        // Fails when the byte length does not match the sample format; that error is returned
        // before any cell is written.
        auto count = sample_count(bytes.size(), ifd.bits_per_sample, ifd.sample_format);
        if (!count.ok()) return count.error();
        // A tile holds tw x th samples; the last strip of a striped image may
        // hold only the rows left (or be padded to the full strip).
        const std::uint64_t want_here = tw * ifd.rows_in_tile(ref.row);
        // Either a full tile or the rows actually left in the tile's row are accepted; any other
        // count stops the read instead of shifting samples across rows.
        if (count.value() != want && count.value() != want_here) {
            std::fprintf(stderr,
                         "    [cog] FATAL tile(%llu,%llu) idx=%llu decoded %zu px, expected %llu (raw=%zu bytes, "
                         "bps=%u sf=%u tw=%u th=%u).\n          Aborting to prevent silent striping.\n",
                         (unsigned long long)ref.col, (unsigned long long)ref.row, (unsigned long long)ref.index,
                         count.value(), (unsigned long long)want_here, bytes.size(), unsigned(ifd.bits_per_sample),
                         unsigned(ifd.sample_format), ifd.tile_width, ifd.tile_height);
            return CloudError::decompression(
                "tile decode produced " + std::to_string(count.value()) + " samples, expected " +
                std::to_string(want_here) + " (bps=" + std::to_string(ifd.bits_per_sample) +
                " sf=" + std::to_string(ifd.sample_format) + " tw=" + std::to_string(ifd.tile_width) +
                " th=" + std::to_string(ifd.tile_height) + " raw_len=" + std::to_string(bytes.size()) + ")");
        }
        ++assembled;
    }
    // Every tile checked: convert into place, tiles in parallel (each writes its own cells).
    const std::size_t bytes_per_sample = b;
    // 15-bit samples straddle byte boundaries, so a row cannot be reached by byte offset; the
    // whole tile is converted once and rows are copied from it.
    const bool packed = ifd.bits_per_sample == 15;  // not byte-aligned: convert the whole tile first
    // Tiles cover disjoint parts of the window, so tasks never write the same cell; each task
    // keeps its own samples buffer.
    parallel_rows(n_tiles, want, [&](std::size_t k0, std::size_t k1) {
        std::vector<double> samples;
        for (std::size_t i = k0; i < k1; ++i) {
            const auto& ref = win.tiles[i];
            // The tile's image rectangle is clipped to the window; edge tiles contribute only
            // their overlapping part.
            const std::uint64_t img_r0 = ref.row * th, img_c0 = ref.col * tw;
            const std::uint64_t r_lo = std::max(img_r0, win.row_off), r_hi = std::min(img_r0 + th, win.row_end);
            const std::uint64_t c_lo = std::max(img_c0, win.col_off), c_hi = std::min(img_c0 + tw, win.col_end);
            if (r_lo >= r_hi || c_lo >= c_hi) continue;
            const std::size_t run = static_cast<std::size_t>(c_hi - c_lo);
            if (!decoded[i]) {
                for (std::uint64_t r = r_lo; r < r_hi; ++r)
                    std::fill_n(cells + (r - win.row_off) * cols + (c_lo - win.col_off), run,
                                std::numeric_limits<double>::quiet_NaN());
                continue;
            }
            const Bytes& tile = *decoded[i];
            if (packed) {
                samples.resize(tile.size() * 8 / 15);
                convert_samples(ByteSpan(tile), ifd.bits_per_sample, ifd.sample_format, samples.data());
            }
            for (std::uint64_t r = r_lo; r < r_hi; ++r) {
                // The tile's row stride is always tw, even when clipped: tw = 512, third row from
                // the top (r - img_r0 = 3) and 10 columns in gives sample 1546.
                const std::size_t first = static_cast<std::size_t>((r - img_r0) * tw + (c_lo - img_c0));
                double* dst = cells + (r - win.row_off) * cols + (c_lo - win.col_off);
                if (packed) {
                    std::memcpy(dst, samples.data() + first, run * sizeof(double));
                } else {
                    // Only the run's bytes are converted, directly into the output row.
                    convert_samples(ByteSpan(tile.data() + first * bytes_per_sample, run * bytes_per_sample),
                                    ifd.bits_per_sample, ifd.sample_format, dst);
                }
            }
        }
    });
    if (debug) {
        std::uint64_t valid = 0;
        for (std::uint64_t k = 0; k < rows * cols; ++k) valid += !std::isnan(cells[k]);
        const double pct = (rows * cols) > 0 ? 100.0 * double(valid) / double(rows * cols) : 0.0;
        std::fprintf(stderr, "    [cog] assembled: %zu tiles into %llux%llu (tile %ux%u), %llu valid cells (%.1f%%)\n",
                     assembled, (unsigned long long)cols, (unsigned long long)rows, ifd.tile_width, ifd.tile_height,
                     (unsigned long long)valid, pct);
    }

    GeoTransform wt = t;
    // The window origin is the level origin moved by the window offset through the affine terms:
    // origin 500000, pixel width 10 and col_off 300 give 503000 when there is no rotation.
    wt.origin_x = t.origin_x + double(win.col_off) * t.pixel_width + double(win.row_off) * t.row_rotation;
    wt.origin_y = t.origin_y + double(win.col_off) * t.col_rotation + double(win.row_off) * t.pixel_height;
    out.set_transform(wt);
    // CRS and nodata come from the file's georeferencing, the same for every level.
    out.set_crs(geo_.crs);
    out.set_nodata(geo_.nodata);
    return out;
}

}  // namespace olv::cloud
