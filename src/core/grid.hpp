// Raster grid with georeferencing and the nodata convention.
//
// A Raster is a row-major grid of rows x cols cells of one type (double,
// uint8_t or int32_t) with a GeoTransform, an optional CRS and an optional
// nodata value. It either owns its cells or, for inputs that arrive from
// Python, borrows the caller's buffer read-only; writing through
// mutable_data() on a borrowed grid first takes a private copy, and copying a
// Raster always copies the cells, so a borrowed buffer is never written.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace olv {

// Allocator whose value-less construct() default-initialises, so resizing a
// vector of doubles does not write every cell twice (once as zero, once by
// the operation that fills it).
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() noexcept = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    // Large grids ask for transparent huge pages (as NumPy does for its own
    // arrays): writing a fresh 200 MB result then takes a few hundred page
    // faults instead of fifty thousand.
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>::allocate(n);
        advise_huge_pages(p, n * sizeof(T));
        return p;
    }

private:
    static void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::size_t kMinBytes = std::size_t{1} << 22;  // 4 MiB
        constexpr std::uintptr_t kPage = 4096;
        if (bytes < kMinBytes) return;
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
        const std::uintptr_t end = begin + bytes;
        if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // advice only
#else
        (void)p;
        (void)bytes;
#endif
    }
};

// Flat row-major cell storage.
template <class T>
using Cells = std::vector<T, UninitAllocator<T>>;

inline constexpr double kNodataEpsilon = 2.220446049250313e-16;

// Whether any of the n cells from p is NaN: the one test by which the drivers
// choose between a fast path for NaN-free runs of cells and the careful one.
// Branch-free integer test on the bits (exponent all ones, mantissa not
// zero), which the compiler vectorises; a floating-point comparison reduced
// with |= stays scalar.
inline bool any_nan(const double* p, std::size_t n) {
    constexpr std::uint64_t kAbs = 0x7fffffffffffffffULL;
    constexpr std::int64_t kInf = 0x7ff0000000000000LL;
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(p[i]) & kAbs);
        any |= static_cast<std::uint64_t>(bits > kInf);
    }
    return any != 0;
}

struct GeoTransform {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double pixel_width = 1.0;
    double pixel_height = -1.0;
    double row_rotation = 0.0;
    double col_rotation = 0.0;

    // World position of the top-left corner of cell (row, col).
    double x(double row, double col) const { return origin_x + col * pixel_width + row * row_rotation; }
    double y(double row, double col) const { return origin_y + col * col_rotation + row * pixel_height; }
    bool operator==(const GeoTransform&) const = default;
};

struct Crs {
    std::optional<std::uint32_t> epsg;
    std::string to_string() const { return epsg ? "EPSG:" + std::to_string(*epsg) : std::string(); }
    bool operator==(const Crs&) const = default;
};

template <class T>
class Raster {
public:
    using value_type = T;

    Raster() = default;

    // Takes ownership of row-major cells; fails when the length is not rows*cols.
    static Result<Raster> from_vec(Cells<T> data, std::size_t rows, std::size_t cols) {
        if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols)
            return Error::invalid_dimensions(cols, rows);
        if (data.size() != rows * cols) return Error::invalid_dimensions(cols, rows);
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        r.owned_ = std::move(data);
        r.ptr_ = r.owned_.data();
        return r;
    }

    // A grid that reads someone else's buffer; the buffer must outlive it.
    static Raster borrow(const T* data, std::size_t rows, std::size_t cols, const GeoTransform& t = {}) {
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        r.ptr_ = const_cast<T*>(data);
        r.borrowed_ = true;
        r.transform_ = t;
        return r;
    }

    // New zero-filled grid with this grid's transform and CRS, no nodata.
    template <class U = T>
    Raster<U> with_same_meta(std::size_t rows, std::size_t cols) const {
        Raster<U> out = Raster<U>::uninitialised(rows, cols);
        std::fill_n(out.mutable_data(), rows * cols, U{});
        out.set_transform(transform_);
        out.set_crs(crs_);
        return out;
    }

    // Like with_same_meta but the cells are left for the caller to write.
    template <class U = T>
    Raster<U> with_same_meta_uninit() const {
        Raster<U> out = Raster<U>::uninitialised(rows_, cols_);
        out.set_transform(transform_);
        out.set_crs(crs_);
        return out;
    }

    static Raster uninitialised(std::size_t rows, std::size_t cols) {
        Raster r;
        r.rows_ = rows;
        r.cols_ = cols;
        r.owned_.resize(rows * cols);
        r.ptr_ = r.owned_.data();
        return r;
    }

    Raster(const Raster& o)
        : rows_(o.rows_), cols_(o.cols_), transform_(o.transform_), crs_(o.crs_), nodata_(o.nodata_) {
        owned_.assign(o.ptr_, o.ptr_ + o.size());
        ptr_ = owned_.data();
    }
    Raster& operator=(const Raster& o) {
        if (this != &o) *this = Raster(o);
        return *this;
    }
    Raster(Raster&& o) noexcept { swap(o); }
    Raster& operator=(Raster&& o) noexcept {
        Raster tmp(std::move(o));
        swap(tmp);
        return *this;
    }

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t size() const { return rows_ * cols_; }
    bool empty() const { return size() == 0; }
    double cell_size() const { return std::fabs(transform_.pixel_width); }

    const T* data() const { return ptr_; }
    const T* row(std::size_t r) const { return ptr_ + r * cols_; }
    const T& operator()(std::size_t r, std::size_t c) const { return ptr_[r * cols_ + c]; }
    const T& at_flat(std::size_t i) const { return ptr_[i]; }

    // Write access; a borrowed grid is copied first.
    T* mutable_data() {
        if (borrowed_) {
            owned_.assign(ptr_, ptr_ + size());
            ptr_ = owned_.data();
            borrowed_ = false;
        }
        return ptr_;
    }
    T* mutable_row(std::size_t r) { return mutable_data() + r * cols_; }
    T& at(std::size_t r, std::size_t c) { return mutable_data()[r * cols_ + c]; }

    // Replace the cells by an array of the same shape.
    Result<bool> set_data(Cells<T> cells) {
        if (cells.size() != size()) return Error::invalid_dimensions(cols_, rows_);
        owned_ = std::move(cells);
        ptr_ = owned_.data();
        borrowed_ = false;
        return true;
    }

    bool borrowed() const { return borrowed_; }
    // Hands the owned cell storage to the caller (the Python boundary turns it
    // into an array without copying). The grid is left empty.
    Cells<T> take_cells() {
        mutable_data();
        Cells<T> out = std::move(owned_);
        owned_ = Cells<T>();
        ptr_ = nullptr;
        rows_ = cols_ = 0;
        return out;
    }

    const GeoTransform& transform() const { return transform_; }
    void set_transform(const GeoTransform& t) { transform_ = t; }
    const std::optional<Crs>& crs() const { return crs_; }
    void set_crs(std::optional<Crs> c) { crs_ = std::move(c); }
    const std::optional<T>& nodata() const { return nodata_; }
    void set_nodata(std::optional<T> v) { nodata_ = v; }

    // The missing-cell test: NaN always, and (for float grids) a value within
    // machine epsilon of nodata when nodata is set.
    bool is_missing_value(T v) const {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(v)) return true;
            return nodata_ && std::fabs(v - *nodata_) < kNodataEpsilon;
        } else {
            return nodata_ && v == *nodata_;
        }
    }
    bool is_missing(std::size_t r, std::size_t c) const { return is_missing_value((*this)(r, c)); }

private:
    void swap(Raster& o) noexcept {
        std::swap(rows_, o.rows_);
        std::swap(cols_, o.cols_);
        std::swap(ptr_, o.ptr_);
        std::swap(borrowed_, o.borrowed_);
        owned_.swap(o.owned_);
        std::swap(transform_, o.transform_);
        std::swap(crs_, o.crs_);
        std::swap(nodata_, o.nodata_);
    }

    std::size_t rows_ = 0, cols_ = 0;
    T* ptr_ = nullptr;
    bool borrowed_ = false;
    Cells<T> owned_;
    GeoTransform transform_{};
    std::optional<Crs> crs_;
    std::optional<T> nodata_;
};

using RasterF64 = Raster<double>;
using RasterU8 = Raster<std::uint8_t>;
using RasterI32 = Raster<std::int32_t>;

}  // namespace olv
