// Concavity search by chi-elevation collinearity (Perron & Royden 2013;
// Mudd et al. 2018, "Testing the ability of chi analysis...", ESurf 6):
// per basin, chi is integrated once for every theta of the grid; the theta
// whose least-squares line of z against chi has the smallest rmse wins. A
// seeded bootstrap (n draws with replacement, draw j of replicate b is
// SipHash-1-3(seed, label, b, j) mod n) gives the 2.5 % and 97.5 % theta.
// A basin's outlets are its nodes that drain off the network, into another
// basin or into an unlabelled node.
// Cost: O(nodes log nodes) to group the basins, O(nodes * thetas) for chi,
// then O(n_bootstrap * n * thetas) line fits reusing the chi arrays.
#include <algorithm>
#include <cmath>

#include "algorithms/fluvial/fluvial.hpp"

namespace olv::fluvial {

namespace {

std::optional<ConcavityError> check_params(const ConcavityParams& p) {
    using K = ConcavityErrorKind;
    if (!(p.cell_size_m > 0.0))
        return ConcavityError(K::CellSize, must_be_positive("ConcavityParams.cell_size_m", p.cell_size_m));
    const auto [low, high] = p.theta_range;
    if (!(low > 0.0) || !(high > low) || !std::isfinite(high))
        return ConcavityError(K::ThetaRange,
                              "ConcavityParams.theta_range invalid: low=" + shortest(low) + " high=" + shortest(high));
    // A step too small to move the running value would never end the grid.
    const double top = high + 1e-12;
    if (!(p.theta_step > 0.0) || !(low + p.theta_step > low) || !(top + p.theta_step > top))
        return ConcavityError(K::ThetaStep, must_be_positive("ConcavityParams.theta_step", p.theta_step));
    return std::nullopt;
}

// Sample nodes of one basin, by position in increasing node number: the
// chi of every theta (node-major: chi[k * thetas + t]) and the elevation.
struct BasinSample {
    std::vector<double> chi;
    std::vector<double> z;
};

struct Basins {
    const StreamGraph& g;
    const RasterF64& acc;
    const RasterF64& dem;
    std::vector<std::int32_t> label;     // per node
    std::vector<std::size_t> parent;     // scratch for the upstream walks
    std::vector<std::size_t> position;   // node -> position in its basin's node list

    BasinSample sample(std::int32_t id, std::span<const std::size_t> nodes, std::span<const double> thetas,
                       double cell) {
        std::vector<std::size_t> outlets;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            position[nodes[k]] = k;
            const std::size_t d = g.downstream[nodes[k]];
            if (d == kNoNode || label[d] != id) outlets.push_back(nodes[k]);
        }
        const auto order = upstream_order(g, outlets, parent, [&](std::size_t u) { return label[u] == id; });
        // Step length and area of each entered node, then chi per theta.
        std::vector<double> chi(nodes.size() * thetas.size(), std::nan(""));
        for (const std::size_t n : order) {
            double* at = chi.data() + position[n] * thetas.size();
            const std::size_t d = parent[n];
            if (d == kNoNode) {
                std::fill_n(at, thetas.size(), 0.0);
                continue;
            }
            const double* below = chi.data() + position[d] * thetas.size();
            const double step = g.step_length(n, d, cell);
            const double area = acc(g.cells[n].row, g.cells[n].col) * cell * cell;
            for (std::size_t t = 0; t < thetas.size(); ++t)
                at[t] = chi_step(below[t], step, area, kReferenceAreaM2, thetas[t]);
        }
        BasinSample s;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const double z = dem(g.cells[nodes[k]].row, g.cells[nodes[k]].col);
            if (!std::isfinite(z)) continue;
            s.z.push_back(z);
            s.chi.insert(s.chi.end(), chi.begin() + static_cast<std::ptrdiff_t>(k * thetas.size()),
                         chi.begin() + static_cast<std::ptrdiff_t>((k + 1) * thetas.size()));
        }
        return s;
    }
};

double variance(const std::vector<double>& z) {
    double sum = 0.0;
    for (const double v : z) sum += v;
    const double mean = sum / static_cast<double>(z.size());
    double ss = 0.0;
    for (const double v : z) ss += (v - mean) * (v - mean);
    return ss / static_cast<double>(z.size());
}

}  // namespace

std::vector<double> theta_grid(double low, double high, double step) {
    std::vector<double> out;
    for (double t = low; t <= high + 1e-12; t += step) out.push_back(std::round(t * 10000.0) / 10000.0);
    return out;
}

// All thetas advance together through the drawn nodes (each node's chi
// values lie side by side), each theta keeping its own sums in draw order:
// means, then the centred sums of the slope, then the squared residuals.
// A pair whose chi or elevation is not finite adds nothing.
std::pair<double, double> grid_search_theta(std::span<const double> chi, std::span<const double> z,
                                            std::span<const double> thetas, std::span<const std::size_t> indices) {
    const std::size_t nt = thetas.size();
    std::vector<double> acc(8 * nt, 0.0);
    double* sx = acc.data();
    double* sz = sx + nt;
    double* count = sz + nt;
    double* sxx = count + nt;
    double* sxz = sxx + nt;
    double* ss = sxz + nt;
    double* mx = ss + nt;
    double* mz = mx + nt;
    for (const std::size_t k : indices) {
        const double* x = chi.data() + k * nt;
        const double zk = z[k];
        const bool zok = std::isfinite(zk);
        for (std::size_t t = 0; t < nt; ++t) {
            const bool ok = zok && std::isfinite(x[t]);
            sx[t] += ok ? x[t] : 0.0;
            sz[t] += ok ? zk : 0.0;
            count[t] += ok ? 1.0 : 0.0;
        }
    }
    for (std::size_t t = 0; t < nt; ++t) {
        mx[t] = sx[t] / count[t];
        mz[t] = sz[t] / count[t];
    }
    for (const std::size_t k : indices) {
        const double* x = chi.data() + k * nt;
        const double zk = z[k];
        const bool zok = std::isfinite(zk);
        for (std::size_t t = 0; t < nt; ++t) {
            const bool ok = zok && std::isfinite(x[t]);
            const double dx = x[t] - mx[t];
            sxx[t] += ok ? dx * dx : 0.0;
            sxz[t] += ok ? dx * (zk - mz[t]) : 0.0;
        }
    }
    // Reuse mx, mz for the line's slope and intercept.
    for (std::size_t t = 0; t < nt; ++t) {
        const double b = sxz[t] / sxx[t];
        mz[t] = mz[t] - b * mx[t];
        mx[t] = b;
    }
    for (const std::size_t k : indices) {
        const double* x = chi.data() + k * nt;
        const double zk = z[k];
        const bool zok = std::isfinite(zk);
        for (std::size_t t = 0; t < nt; ++t) {
            const double r = zk - (mz[t] + mx[t] * x[t]);
            ss[t] += zok && std::isfinite(x[t]) ? r * r : 0.0;
        }
    }
    double best = nt ? thetas[0] : std::nan(""), best_rmse = INFINITY;
    for (std::size_t t = 0; t < nt; ++t) {
        const double rmse = count[t] < 3.0 || sxx[t] < 1e-12 ? INFINITY : std::sqrt(ss[t] / count[t]);
        if (rmse < best_rmse) {
            best_rmse = rmse;
            best = thetas[t];
        }
    }
    return {best, best_rmse};
}

Result<std::vector<ConcavityRecord>, ConcavityError> concavity_index(const RasterU8& stream, const RasterU8& fdir,
                                                                     const RasterF64& acc, const RasterF64& dem,
                                                                     const RasterI32& basins,
                                                                     const ConcavityParams& p) {
    if (auto e = check_params(p)) return *e;
    for (const auto& [rows, cols] : {std::pair{fdir.rows(), fdir.cols()}, std::pair{acc.rows(), acc.cols()},
                                     std::pair{dem.rows(), dem.cols()}, std::pair{basins.rows(), basins.cols()}})
        if (rows != stream.rows() || cols != stream.cols())
            return ConcavityError(ConcavityErrorKind::RasterShape,
                                  "raster shape mismatch: " + shape_text(rows, cols) + " vs " + shape_text(stream));
    const auto thetas = theta_grid(p.theta_range.first, p.theta_range.second, p.theta_step);
    auto built = build_stream_graph(stream, fdir);
    if (!built) return ConcavityError(ConcavityErrorKind::GraphShape, built.error().message());
    const StreamGraph& g = built.value();

    Basins b{g, acc, dem, std::vector<std::int32_t>(g.size()), std::vector<std::size_t>(g.size()),
             std::vector<std::size_t>(g.size())};
    std::vector<std::pair<std::int32_t, std::size_t>> by_label;
    for (std::size_t k = 0; k < g.size(); ++k) {
        b.label[k] = basins(g.cells[k].row, g.cells[k].col);
        if (b.label[k] != 0) by_label.push_back({b.label[k], k});
    }
    std::sort(by_label.begin(), by_label.end());

    std::vector<ConcavityRecord> out;
    std::vector<std::size_t> nodes, idx;
    std::vector<double> boot;
    for (std::size_t i = 0; i < by_label.size();) {
        const std::int32_t id = by_label[i].first;
        nodes.clear();
        for (; i < by_label.size() && by_label[i].first == id; ++i) nodes.push_back(by_label[i].second);
        const BasinSample s = b.sample(id, nodes, thetas, p.cell_size_m);
        const std::size_t n = s.z.size();
        if (n == 0 || n < p.min_cells || variance(s.z) < 1e-6) continue;

        idx.resize(n);
        for (std::size_t k = 0; k < n; ++k) idx[k] = k;
        const auto [theta_opt, rmse] = grid_search_theta(s.chi, s.z, thetas, idx);
        boot.clear();
        for (std::uint64_t rep = 0; rep < p.n_bootstrap; ++rep) {
            for (std::size_t j = 0; j < n; ++j) idx[j] = bootstrap_hash(p.seed, id, rep, j) % n;
            boot.push_back(grid_search_theta(s.chi, s.z, thetas, idx).first);
        }
        double lo = theta_opt, hi = theta_opt;
        if (!boot.empty()) {
            std::sort(boot.begin(), boot.end());
            const double last = static_cast<double>(boot.size() - 1);
            const auto at = [&](double q) {
                return boot[std::min(boot.size() - 1, static_cast<std::size_t>(std::round(q * last)))];
            };
            lo = at(0.025);
            hi = at(0.975);
        }
        out.push_back({id, theta_opt, lo, hi, n, rmse});
    }
    return out;
}

}  // namespace olv::fluvial
