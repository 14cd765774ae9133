// laharz: lahar / debris-flow inundation down the D8 paths from sources.
//
// Iverson, R.M., Schilling, S.P. & Vallance, J.W. (1998) Objective
// delineation of lahar-inundation hazard zones. GSA Bulletin 110, 972-984.
//
// A volume V fills valley cross-sections of area A = c_A V^(2/3) along the
// flow path until the planimetric area B = c_B V^(2/3) is covered. At each
// path cell the cross-section runs perpendicular to the cell's D8 direction
// (east-west without one); its wetted area at depth d is d w for the centre
// plus (level - z) w for each cell reached outwards that is valid, not below
// the centre and below the level (w: the cross-section cell width, cs or
// sqrt 2 cs). The depth is found by doubling from max(w, 1) until the area
// reaches A, then by 50 bisections that raise the lower bound while the area
// is below A; the midpoint of the last interval is taken. Where the valley is
// narrower than the spread width W_s = sqrt(A spread_aspect) the flow
// instead spreads D_s = A / W_s deep over the centre and up to
// k = max(round(W_s / 2w), 1) cells each side (stopping at the grid's edge, a
// missing cell, a cell below the centre, or past a ridge). Every cell a
// source covers joins its footprint, whatever depth ends up stored; new
// footprint cells add cs^2 to its area. Sources are independent; each cell
// keeps the deepest value.
// Cost: per path cell one cross-section walk per bisection step (about 60).
#include <cmath>
#include <limits>

#include "algorithms/hydrology/mass_flow.hpp"

namespace olv::hydrology {
namespace {

class Section {
public:
    Section(const RasterF64& dem, std::size_t r, std::size_t c, int sr, int sc, double w)
        : dem_(dem), r_(static_cast<std::ptrdiff_t>(r)), c_(static_cast<std::ptrdiff_t>(c)), sr_(sr), sc_(sc),
          w_(w), zc_(dem(r, c)) {}

    double centre() const { return zc_; }

    // Calls f(row, col, z) for each cell the walks from the centre pass at
    // `level`, both directions, until the first failing cell or the edge.
    template <class F>
    void walk(double level, F&& f) const {
        for (const int dir : {1, -1}) {
            for (std::ptrdiff_t k = 1;; ++k) {
                const std::ptrdiff_t r = r_ + dir * k * sr_, c = c_ + dir * k * sc_;
                if (r < 0 || c < 0 || r >= static_cast<std::ptrdiff_t>(dem_.rows()) ||
                    c >= static_cast<std::ptrdiff_t>(dem_.cols()))
                    break;
                const double z = dem_(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
                if (detail::mass_flow_missing(dem_, z) || !(z >= zc_) || !(z < level)) break;
                f(static_cast<std::size_t>(r), static_cast<std::size_t>(c), z);
            }
        }
    }

    double area(double depth) const {
        const double level = zc_ + depth;
        double a = depth * w_;
        walk(level, [&](std::size_t, std::size_t, double z) { a += (level - z) * w_; });
        return a;
    }

    // Depth at which the wetted area reaches `target`.
    double depth_for(double target) const {
        double hi = w_ > 1.0 ? w_ : 1.0;
        for (int i = 0; i < 201 && area(hi) < target; ++i) hi *= 2.0;
        double lo = 0.0;
        for (int i = 0; i < 50; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (area(mid) < target)
                lo = mid;
            else
                hi = mid;
        }
        return 0.5 * (lo + hi);
    }

private:
    const RasterF64& dem_;
    std::ptrdiff_t r_, c_;
    int sr_, sc_;
    double w_, zc_;
};

}  // namespace

Result<RasterF64> laharz(const RasterF64& dem, const RasterU8& fdir, const LaharzParams& p) {
    if (!(p.volume_m3 > 0.0) || !std::isfinite(p.volume_m3)) return Error::other("volume_m3 must be positive");
    if (!(p.coef_cross > 0.0) || !(p.coef_planimetric > 0.0) || !std::isfinite(p.coef_cross) ||
        !std::isfinite(p.coef_planimetric))
        return Error::other("coefficients must be positive");
    if (!std::isfinite(p.spread_aspect)) return Error::other("spread_aspect must be a finite number");
    if (auto e = detail::mass_flow_cell_size(dem)) return *e;
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = rows * cols;
    if (fdir.rows() != rows || fdir.cols() != cols) return Error::size_mismatch(rows, cols, fdir.rows(), fdir.cols());
    if (p.sources.empty()) return Error::other("at least one source is required");
    if (auto e = detail::mass_flow_sources(dem, p.sources)) return *e;

    const double cs = dem.cell_size();
    const double v23 = std::pow(p.volume_m3, 2.0 / 3.0);
    const double a_target = p.coef_cross * v23, b_target = p.coef_planimetric * v23;
    const bool spreads = p.spread_aspect > 0.0;
    const double spread_w = spreads ? std::sqrt(a_target * p.spread_aspect) : 0.0;
    const double spread_d = spreads ? a_target / spread_w : 0.0;

    RasterF64 out = detail::nan_result_like(dem);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double* o = out.mutable_data();
    for (std::size_t i = 0; i < n; ++i) o[i] = detail::mass_flow_missing(dem, dem.data()[i]) ? nan : 0.0;

    // Per-source marks: the source's number + 1 in `centre_of` (earlier
    // centre cells) and `footprint_of` (cells covered).
    std::vector<std::uint32_t> centre_of(n, 0), footprint_of(n, 0);
    for (std::size_t si = 0; si < p.sources.size(); ++si) {
        const auto mark = static_cast<std::uint32_t>(si + 1);
        double covered = 0.0;
        auto cover = [&](std::size_t r, std::size_t c, double depth) {
            const std::size_t i = r * cols + c;
            if (depth > o[i]) o[i] = depth;
            if (footprint_of[i] != mark) {
                footprint_of[i] = mark;
                covered += cs * cs;
            }
        };
        std::size_t r = p.sources[si].row, c = p.sources[si].col;
        for (std::uint64_t step = 0; step < p.max_steps; ++step) {
            const std::size_t i = r * cols + c;
            if (centre_of[i] == mark || detail::mass_flow_missing(dem, dem.data()[i])) break;
            centre_of[i] = mark;
            const std::uint8_t code = fdir(r, c);
            const int sr = d8_flows(code) ? -kD8[code].dc : 0, sc = d8_flows(code) ? kD8[code].dr : 1;
            const double w = (sr != 0 && sc != 0) ? kSqrt2 * cs : cs;
            const Section sec(dem, r, c, sr, sc, w);
            const double level = sec.centre() + sec.depth_for(a_target);
            std::size_t width = 1;
            sec.walk(level, [&](std::size_t, std::size_t, double) { ++width; });
            if (spreads && spread_w > static_cast<double>(width) * w) {
                const double half = std::round(spread_w / (2.0 * w));
                const double kmax = std::fmin(std::fmax(half, 1.0), static_cast<double>(rows > cols ? rows : cols));
                const auto k = static_cast<std::ptrdiff_t>(kmax);
                cover(r, c, spread_d);
                for (const int dir : {1, -1}) {
                    double prev = sec.centre();
                    bool risen = false;
                    for (std::ptrdiff_t j = 1; j <= k; ++j) {
                        const std::ptrdiff_t rr = static_cast<std::ptrdiff_t>(r) + dir * j * sr;
                        const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c) + dir * j * sc;
                        if (rr < 0 || cc < 0 || rr >= static_cast<std::ptrdiff_t>(rows) ||
                            cc >= static_cast<std::ptrdiff_t>(cols))
                            break;
                        const double z = dem(static_cast<std::size_t>(rr), static_cast<std::size_t>(cc));
                        if (detail::mass_flow_missing(dem, z) || z < sec.centre() || (risen && z < prev)) break;
                        risen = risen || z > prev;
                        prev = z;
                        cover(static_cast<std::size_t>(rr), static_cast<std::size_t>(cc), spread_d);
                    }
                }
            } else {
                cover(r, c, level - sec.centre());
                sec.walk(level, [&](std::size_t rr, std::size_t cc, double z) { cover(rr, cc, level - z); });
            }
            if (!d8_flows(code) || covered >= b_target) break;
            const std::ptrdiff_t t = d8_target(code, r, c, rows, cols);
            if (t < 0) break;
            r = static_cast<std::size_t>(t) / cols;
            c = static_cast<std::size_t>(t) % cols;
        }
    }
    return out;
}

}  // namespace olv::hydrology
