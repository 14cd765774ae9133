"""Curvature, the Florinsky curvature system, shape index, curvedness and
elevation-error propagation."""

import numpy as np
import pytest

import olvanta

NAN = np.nan


# ---- a straightforward NumPy reference --------------------------------------

def window(z):
    """z1..z9 of every interior cell (NW, N, NE, W, C, E, SW, S, SE)."""
    return (z[:-2, :-2], z[:-2, 1:-1], z[:-2, 2:], z[1:-1, :-2], z[1:-1, 1:-1], z[1:-1, 2:],
            z[2:, :-2], z[2:, 1:-1], z[2:, 2:])


def interior(z, values):
    """Values on interior cells whose nine window cells are all present; NaN elsewhere."""
    out = np.full(z.shape, NAN)
    if z.shape[0] < 3 or z.shape[1] < 3:
        return out
    ok = ~np.any([np.isnan(w) for w in window(z)], axis=0)
    with np.errstate(all="ignore"):
        out[1:-1, 1:-1] = np.where(ok, values, NAN)
    return out


def evans_young(z, L):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = window(z)
    p = (z3 + z6 + z9 - z1 - z4 - z7) / (6 * L)
    q = (z1 + z2 + z3 - z7 - z8 - z9) / (6 * L)
    r = (z1 + z3 + z4 + z6 + z7 + z9 - 2 * (z2 + z5 + z8)) / (3 * L * L)
    t = (z1 + z2 + z3 + z7 + z8 + z9 - 2 * (z4 + z5 + z6)) / (3 * L * L)
    s = (z3 + z7 - z1 - z9) / (4 * L * L)
    return p, q, r, s, t


def florinsky(p, q, r, s, t):
    """All measures of the curvature system as a dict of arrays."""
    with np.errstate(all="ignore"):
        g = p * p + q * q
        w = 1 + g
        H = -((1 + q * q) * r - 2 * p * q * s + (1 + p * p) * t) / (2 * w ** 1.5)
        K = (r * t - s * s) / w ** 2
        M = np.sqrt(np.maximum(H * H - K, 0))
        flat = g < 1e-20
        kh = np.where(flat, 0.0, -(q * q * r - 2 * p * q * s + p * p * t) / (g * np.sqrt(w)))
        kv = np.where(flat, 0.0, -(p * p * r + 2 * p * q * s + q * q * t) / (g * w ** 1.5))
        E = (kv - kh) / 2
        rot = np.where(flat, 0.0, ((p * p - q * q) * s - p * q * (r - t)) / g ** 1.5)
    return {"mean_h": H, "gaussian_k": K, "unsphericity_m": M, "difference_e": E,
            "minimal_kmin": H - M, "maximal_kmax": H + M, "horizontal_kh": kh, "vertical_kv": kv,
            "horizontal_excess_khe": M - E, "vertical_excess_kve": M + E, "accumulation_ka": kh * kv,
            "ring_kr": M * M - E * E, "rotor": rot, "laplacian": r + t}


def principal(z, L):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = window(z)
    r = (z4 + z6 - 2 * z5) / L ** 2
    t = (z2 + z8 - 2 * z5) / L ** 2
    s = (z3 + z7 - z1 - z9) / (4 * L ** 2)
    h = (r + t) / 2
    d = np.sqrt(s * s + ((r - t) / 2) ** 2)
    return h + d, h - d


def shape_index_ref(z, L):
    k1, k2 = principal(z, L)
    with np.errstate(all="ignore"):
        si = np.arctan((k1 + k2) / (k1 - k2)) * (2 / np.pi)
    umb = np.abs(k1 - k2) < 1e-20
    si = np.where(umb, np.where(np.abs(k1) < 1e-20, NAN, np.sign(k1)), si)
    return interior(z, si)


def curvedness_ref(z, L):
    k1, k2 = principal(z, L)
    return interior(z, np.sqrt((k1 ** 2 + k2 ** 2) / 2))


CTYPE_OF = {"general": "mean_h", "profile": "vertical_kv", "plan": "horizontal_kh"}
MEASURES = list(florinsky(*([np.zeros(1)] * 5)))
ALIASES = {"mean": "mean_h", "gaussian": "gaussian_k", "unsphericity": "unsphericity_m",
           "difference": "difference_e", "kmin": "minimal_kmin", "kmax": "maximal_kmax",
           "kh": "horizontal_kh", "kv": "vertical_kv", "khe": "horizontal_excess_khe",
           "kve": "vertical_excess_kve", "ka": "accumulation_ka", "kr": "ring_kr"}


def grid_xy(rows, cols, L):
    """x east and y north of each cell centre (row 0 is the northern edge)."""
    r, c = np.mgrid[0:rows, 0:cols].astype(float)
    return c * L, -r * L


# ---- analytic surfaces ------------------------------------------------------

QUADRATICS = [  # a + b x + c y + d x^2 + e x y + f y^2
    (5.0, 0.3, -0.2, 0.01, 0.004, -0.02),
    (0.0, 0.0, 0.0, -1.0, 0.0, -1.0),
    (100.0, 1.5, 0.7, 0.05, -0.03, 0.08),
    (0.0, -0.4, 0.0, 0.0, 0.02, 0.0),
]


@pytest.mark.parametrize("coef", QUADRATICS)
@pytest.mark.parametrize("L", [1.0, 2.5])
def test_curvature_matches_analytic_quadratic(coef, L):
    a, b, c, d, e, f = coef
    x, y = grid_xy(9, 11, L)
    z = a + b * x + c * y + d * x * x + e * x * y + f * y * y
    # Exact derivatives at every cell of the quadratic.
    p, q = b + 2 * d * x + e * y, c + e * x + 2 * f * y
    r, s, t = np.full_like(x, 2 * d), np.full_like(x, e), np.full_like(x, 2 * f)
    exact = florinsky(p, q, r, s, t)
    for ctype, measure in CTYPE_OF.items():
        got = olvanta.curvature_compute(z, cell_size=L, ctype=ctype)
        np.testing.assert_allclose(got[1:-1, 1:-1], exact[measure][1:-1, 1:-1], rtol=1e-7, atol=1e-12)
        assert np.isnan(got[0]).all() and np.isnan(got[:, -1]).all()
    for measure in MEASURES:
        got = olvanta.advanced_curvature(z, cell_size=L, ctype=measure)
        np.testing.assert_allclose(got[1:-1, 1:-1], exact[measure][1:-1, 1:-1], rtol=1e-7, atol=1e-11,
                                   err_msg=measure)


def test_paraboloid_apex_values():
    x, y = grid_xy(5, 5, 1.0)
    x, y = x - 2, y + 2
    dome = -(x * x + y * y)
    at = lambda a: a[2, 2]
    assert at(olvanta.curvature_compute(dome)) == 2.0
    assert at(olvanta.curvature_compute(dome, ctype="profile")) == 0.0
    assert at(olvanta.curvature_compute(dome, ctype="plan")) == 0.0
    expect = {"mean_h": 2, "gaussian_k": 4, "unsphericity_m": 0, "minimal_kmin": 2, "maximal_kmax": 2,
              "laplacian": -4, "rotor": 0, "horizontal_kh": 0, "vertical_kv": 0}
    for m, v in expect.items():
        assert at(olvanta.advanced_curvature(dome, ctype=m)) == v, m
    assert at(olvanta.shape_index_compute(dome)) == -1.0
    assert at(olvanta.shape_index_compute(-dome)) == 1.0
    assert at(olvanta.curvedness_compute(dome)) == 2.0
    saddle = x * x - y * y
    assert at(olvanta.shape_index_compute(saddle)) == 0.0
    assert at(olvanta.advanced_curvature(saddle, ctype="laplacian")) == 0.0
    assert at(olvanta.curvedness_compute(saddle)) == 2.0


@pytest.mark.parametrize("plane", ["horizontal", "tilted"])
def test_plane_has_zero_curvature(plane):
    x, y = grid_xy(6, 7, 3.0)
    z = np.full_like(x, 12.0) if plane == "horizontal" else 4.0 + 0.5 * x - 0.25 * y
    inner = (slice(1, -1), slice(1, -1))
    for ctype in ["general", "profile", "plan"]:
        assert np.all(olvanta.curvature_compute(z, cell_size=3.0, ctype=ctype)[inner] == 0.0)
    for m in MEASURES:
        np.testing.assert_allclose(olvanta.advanced_curvature(z, cell_size=3.0, ctype=m)[inner], 0.0,
                                   atol=1e-15, err_msg=m)
    assert np.isnan(olvanta.shape_index_compute(z, cell_size=3.0)).all()
    assert np.all(olvanta.curvedness_compute(z, cell_size=3.0)[inner] == 0.0)


def test_curvature_signs_dome_positive_bowl_negative():
    x, y = grid_xy(7, 7, 1.0)
    dome = -((x - 3) ** 2 + (y + 3) ** 2) * 0.1
    assert np.all(olvanta.curvature_compute(dome)[1:-1, 1:-1] > 0)
    assert np.all(olvanta.curvature_compute(-dome)[1:-1, 1:-1] < 0)


# ---- names ------------------------------------------------------------------

@pytest.mark.parametrize("word,same_as", [("tangential", "plan"), ("Profile", "general"),
                                          ("PLAN", "general"), ("no such", "general"), ("", "general")])
def test_curvature_ctype_words(word, same_as):
    z = np.random.default_rng(1).normal(size=(8, 9)).cumsum(axis=1)
    np.testing.assert_array_equal(olvanta.curvature_compute(z, ctype=word),
                                  olvanta.curvature_compute(z, ctype=same_as))


def test_advanced_aliases_equal_long_names():
    z = np.random.default_rng(2).normal(size=(10, 12)).cumsum(axis=0).cumsum(axis=1)
    for short, long in ALIASES.items():
        np.testing.assert_array_equal(olvanta.advanced_curvature(z, ctype=short),
                                      olvanta.advanced_curvature(z, ctype=long))
    # The default is the mean curvature, which equals the full general curvature.
    np.testing.assert_array_equal(olvanta.advanced_curvature(z), olvanta.curvature_compute(z))


@pytest.mark.parametrize("word", ["Mean_H", "mean ", "kmean", "gauss", ""])
def test_advanced_unknown_ctype_raises(word):
    with pytest.raises(ValueError) as e:
        olvanta.advanced_curvature(np.zeros((4, 4)), ctype=word)
    assert e.value.args == (f"Unknown curvature type: {word}",)


# ---- NumPy reference on real terrain ----------------------------------------

def with_holes(z, seed=0, frac=0.01):
    """A copy (at most 600 x 600 cells) with seeded single-cell holes."""
    z = z[:600, :600].copy()
    rng = np.random.default_rng(seed)
    z[rng.random(z.shape) < frac] = NAN
    return z


def assert_close(got, ref, msg=""):
    """Within 1e-9 relative, or 1e-9 of the measure's typical size where it nears zero
    (square roots of differences, such as unsphericity near umbilics, lose digits there)."""
    assert np.array_equal(np.isnan(got), np.isnan(ref)), msg
    scale = np.nanmedian(np.abs(ref)) if np.isfinite(ref).any() else 0.0
    np.testing.assert_allclose(got, ref, rtol=1e-9, atol=1e-9 * scale, err_msg=msg)


def test_curvatures_match_numpy_reference_on_real_dems(real_dem):
    name, z, cs = real_dem
    z = with_holes(z)
    d = evans_young(z, cs)
    ref = {k: interior(z, v) for k, v in florinsky(*d).items()}
    for ctype, measure in CTYPE_OF.items():
        assert_close(olvanta.curvature_compute(z, cell_size=cs, ctype=ctype), ref[measure], ctype)
    for measure in MEASURES:
        assert_close(olvanta.advanced_curvature(z, cell_size=cs, ctype=measure), ref[measure], measure)
    assert_close(olvanta.shape_index_compute(z, cell_size=cs), shape_index_ref(z, cs))
    assert_close(olvanta.curvedness_compute(z, cell_size=cs), curvedness_ref(z, cs))


# ---- borders, missing cells, bad input --------------------------------------

def curvature_functions():
    return [
        ("curvature_compute", lambda z, **k: olvanta.curvature_compute(z, **k)),
        ("curvature_profile", lambda z, **k: olvanta.curvature_compute(z, ctype="profile", **k)),
        ("advanced_kmax", lambda z, **k: olvanta.advanced_curvature(z, ctype="kmax", **k)),
        ("shape_index_compute", lambda z, **k: olvanta.shape_index_compute(z, **k)),
        ("curvedness_compute", lambda z, **k: olvanta.curvedness_compute(z, **k)),
        ("uncertainty_slope", lambda z, **k: olvanta.uncertainty_slope(z, **k)),
    ]


FUNCS = curvature_functions()


@pytest.mark.parametrize("name,f", FUNCS, ids=[n for n, _ in FUNCS])
def test_nan_spoils_its_three_by_three_block(name, f):
    z = np.random.default_rng(3).normal(size=(9, 9)).cumsum(axis=1) + 0.01 * np.arange(81).reshape(9, 9) ** 1.3
    z[4, 4] = NAN
    out = f(z)
    nan = np.isnan(out)
    assert nan[3:6, 3:6].all()
    inner = np.ones((9, 9), bool)
    inner[[0, -1], :] = inner[:, [0, -1]] = False
    inner[3:6, 3:6] = False
    assert not nan[inner].any()
    assert nan[[0, -1], :].all() and nan[:, [0, -1]].all()


@pytest.mark.parametrize("name,f", FUNCS, ids=[n for n, _ in FUNCS])
@pytest.mark.parametrize("shape", [(2, 7), (7, 2), (1, 1), (0, 5), (5, 0)])
def test_grids_smaller_than_3x3_are_all_nan(name, f, shape):
    out = f(np.ones(shape))
    assert out.shape == shape and out.dtype == np.float64
    assert np.isnan(out).all()


@pytest.mark.parametrize("name,f", FUNCS, ids=[n for n, _ in FUNCS])
def test_all_nan_and_infinite_input(name, f):
    assert np.isnan(f(np.full((5, 6), NAN))).all()
    z = np.arange(64, dtype=float).reshape(8, 8) ** 1.1
    z[1, 1], z[6, 6] = np.inf, -np.inf
    out = f(z)
    clean = np.ones((8, 8), bool)
    clean[0:3, 0:3] = clean[5:8, 5:8] = False
    clean[[0, -1], :] = clean[:, [0, -1]] = False
    assert np.isfinite(out[clean]).all()


# ---- error propagation ------------------------------------------------------

SQRT6 = np.sqrt(6.0)


def test_uncertainty_tilted_plane_closed_form():
    x, y = grid_xy(6, 6, 1.0)
    out = olvanta.uncertainty_slope(x, cell_size=1.0, dem_rmse=1.0)
    np.testing.assert_allclose(out[1:-1, 1:-1], 1 / (SQRT6 * 2), rtol=1e-15)
    assert abs(out[2, 2] - 0.2041) < 1e-4


def test_uncertainty_flat_window_closed_form():
    out = olvanta.uncertainty_slope(np.full((5, 5), 7.0), cell_size=2.0, dem_rmse=3.0)
    np.testing.assert_allclose(out[1:-1, 1:-1], np.arctan(np.sqrt(2 * 9.0 / (9 * 4.0))), rtol=1e-15)
    one = olvanta.uncertainty_slope(np.zeros((3, 3)))
    assert abs(one[1, 1] - 0.4405) < 1e-4


def test_uncertainty_matches_closed_form_on_real_dems(real_dem):
    name, z, cs = real_dem
    z = with_holes(z, seed=5)
    p, q, *_ = evans_young(z, cs)
    g = p * p + q * q
    with np.errstate(invalid="ignore"):
        expect = np.where(g < 1e-30, np.arctan(np.sqrt(2 * 2.5 ** 2 / (9 * cs * cs))),
                          2.5 / (SQRT6 * cs * (1 + g)))
    np.testing.assert_allclose(olvanta.uncertainty_slope(z, cell_size=cs, dem_rmse=2.5), interior(z, expect),
                               rtol=1e-12)


def test_uncertainty_doubling_sigma_doubles_error_of_sloping_windows():
    z = np.random.default_rng(4).normal(size=(20, 20)).cumsum(axis=0) * 3
    a = olvanta.uncertainty_slope(z, dem_rmse=1.5)
    b = olvanta.uncertainty_slope(z, dem_rmse=3.0)
    np.testing.assert_allclose(b[1:-1, 1:-1], 2 * a[1:-1, 1:-1], rtol=1e-14)


@pytest.mark.parametrize("rmse", [0.0, -1.0, -np.inf])
def test_uncertainty_nonpositive_rmse_raises(rmse):
    with pytest.raises(ValueError) as e:
        olvanta.uncertainty_slope(np.ones((4, 4)), dem_rmse=rmse)
    assert e.value.args == ("Algorithm error: DEM RMSE must be > 0",)


def test_uncertainty_nan_rmse_gives_nan():
    assert np.isnan(olvanta.uncertainty_slope(np.ones((4, 4)), dem_rmse=NAN)).all()
