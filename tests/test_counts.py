"""Absurd counts: a clear ValueError or the defined result, never a crash, a MemoryError or hours.

Radii and distances past the grid give the result of a radius that just
covers it (the clipped window, or a ray that has left the grid, is the same);
direction and iteration counts that no input needs are refused by name.
"""
import numpy as np
import pytest

import olvanta

HUGE = [2**63, 2**64 - 1]


@pytest.fixture(scope="module")
def dem():
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:23, 0:29]
    z = 100 + 10 * np.sin(x / 4.0) + 5 * np.cos(y / 3.0) + rng.random(x.shape)
    z[7, 9] = np.nan
    return z


# (function, count argument, a value just past the grid, other arguments)
PAST_THE_GRID = [
    ("sky_view_factor_compute", "radius", 80, {}),
    ("openness_positive", "radius", 80, {}),
    ("openness_negative", "radius", 80, {}),
    ("horizon_angle_map_compute", "max_distance", 80, {"direction_degrees": 30.0}),
    ("focal_mean", "radius", 40, {}),
    ("focal_median", "radius", 40, {}),
    ("focal_max", "radius", 40, {"circular": True}),
    ("morph_erode", "radius", 40, {}),
    ("morph_opening", "radius", 40, {}),
    ("tpi_compute", "radius", 40, {}),
    ("dev_compute", "radius", 40, {}),
    ("vrm_compute", "radius", 40, {}),
    ("convergence_index_compute", "radius", 40, {}),
]


@pytest.mark.parametrize("name, arg, covering, kw", PAST_THE_GRID, ids=[c[0] for c in PAST_THE_GRID])
@pytest.mark.parametrize("huge", HUGE)
def test_a_radius_past_the_grid_gives_the_covering_result(dem, name, arg, covering, kw, huge):
    fn = getattr(olvanta, name)
    expected = fn(dem, **kw, **{arg: covering})
    got = fn(dem, **kw, **{arg: huge})
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("name", ["sky_view_factor_compute", "openness_positive", "openness_negative"])
@pytest.mark.parametrize("directions", [65537, 10**9, *HUGE])
def test_more_directions_than_any_input_needs_are_refused(dem, name, directions):
    with pytest.raises(ValueError, match=r"^Invalid parameter: directions = \d+ \(must be at most 65536\)$"):
        getattr(olvanta, name)(dem, directions=directions)


def test_the_largest_direction_count_still_runs(dem):
    small = dem[:6, :7].copy()
    r = olvanta.sky_view_factor_compute(small, directions=65536, radius=2)
    assert r.shape == small.shape and np.isfinite(r[2:4, 2:4]).all()


@pytest.mark.parametrize("iterations", [1001, 10**9, *HUGE])
def test_smoothing_iterations_in_the_billions_are_refused(dem, iterations):
    with pytest.raises(ValueError, match="^Algorithm error: Iterations must be at most 1000$"):
        olvanta.feature_preserving_smoothing_compute(dem, iterations=iterations)


@pytest.mark.parametrize("window", [10**6 + 1, 2**63 - 1, 2**64 - 1])
def test_a_lee_window_past_the_grid(dem, window):
    img = np.abs(dem) + 1.0
    got = olvanta.sar_lee_filter(img, window_size=window)
    np.testing.assert_array_equal(got, olvanta.sar_lee_filter(img, window_size=61))


@pytest.mark.parametrize("row", HUGE)
def test_a_pour_point_far_outside_gives_no_basin(row):
    fdir = np.full((6, 7), 4, np.uint8)
    assert not olvanta.watershed_compute(fdir, pour_row=row, pour_col=1).any()
