"""olvanta demo: terrain analysis of a real DEM shipped with matplotlib.

Loads matplotlib's sample DEM of the Jacksboro fault (geographic, ~90 m cells),
runs olvanta's functions on it, prints a summary with the time each took and
writes pictures to out/.
"""
import pathlib
import sys
import time

import numpy as np

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import cbook  # noqa: E402

import olvanta  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent.parent / "out"


def load_dem():
    """The Jacksboro fault DEM with its cell size in metres (mean of dx, dy at its latitude)."""
    dem = cbook.get_sample_data("jacksboro_fault_dem.npz")
    z = np.ascontiguousarray(dem["elevation"], dtype=np.float64)
    dx, dy = float(dem["dx"]), float(dem["dy"])  # degrees
    lat = 0.5 * (float(dem["ymin"]) + float(dem["ymax"]))
    metres = 111_320.0 * 0.5 * (dx * np.cos(np.radians(lat)) + dy)  # square cells: mean of the two spacings
    return z, metres


def timed(label, fn, *args, **kw):
    t0 = time.perf_counter()
    out = fn(*args, **kw)
    dt = time.perf_counter() - t0
    results.append((label, out, dt))
    return out


def describe(label, a, dt):
    if isinstance(a, np.ndarray):
        v = a[np.isfinite(a)] if a.dtype.kind == "f" else a.ravel()
        rng = f"[{v.min():.3f}, {v.max():.3f}]" if v.size else "[all missing]"
        print(f"  {label:<26} {str(a.shape):<12} {str(a.dtype):<8} range {rng:<28} {dt * 1e3:8.2f} ms")
    else:
        print(f"  {label:<26} {type(a).__name__:<21} {dt * 1e3:8.2f} ms")


results = []


def main():
    OUT.mkdir(exist_ok=True)
    z, cs = load_dem()
    print(f"olvanta demo: Jacksboro fault DEM, shape {z.shape}, cell size {cs:.1f} m, "
          f"elevation {np.nanmin(z):.0f}..{np.nanmax(z):.0f} m")
    slope = timed("slope (degrees)", olvanta.slope, z, cell_size=cs)
    timed("aspect (degrees)", olvanta.aspect_degrees, z, cell_size=cs)
    hs = timed("hillshade", olvanta.hillshade_compute, z, cell_size=cs)
    timed("multidirectional hillshade", olvanta.multidirectional_hillshade, z, cell_size=cs)
    for extra in EXTRAS:
        extra(z, cs)
    for label, a, dt in results:
        describe(label, a, dt)

    fig, ax = plt.subplots(1, 2, figsize=(12, 5.5))
    ax[0].imshow(hs, cmap="gray", vmin=0, vmax=255)
    ax[0].set_title("hillshade (az 315, alt 45)")
    im = ax[1].imshow(slope, cmap="magma")
    ax[1].set_title("slope (degrees)")
    fig.colorbar(im, ax=ax[1], shrink=0.8)
    for a in ax:
        a.set_axis_off()
    fig.tight_layout()
    fig.savefig(OUT / "hillshade.png", dpi=110)
    print(f"wrote {OUT / 'hillshade.png'}")
    for pic in PICTURES:
        pic(z, cs)
    return 0


# Later families add steps here: EXTRAS run and report results, PICTURES write images.
EXTRAS = []
PICTURES = []


def hydrology_steps(z, cs):
    filled = timed("fill_depressions", olvanta.fill_depressions, z, cell_size=cs)
    fdir = timed("flow_direction_d8", olvanta.flow_direction_d8, filled, cell_size=cs)
    timed("flow_accumulation_d8", olvanta.flow_accumulation_d8, fdir, cell_size=cs)
    timed("stream_network_compute", olvanta.stream_network_compute, z, cell_size=cs, threshold=200.0)


def streams_picture(z, cs):
    """The stream network (accumulation >= 200 cells) coloured by Strahler order over the hillshade."""
    hs = olvanta.hillshade_compute(z, cell_size=cs)
    streams = olvanta.stream_network_compute(z, cell_size=cs, threshold=200.0)
    fdir = olvanta.flow_direction_d8(olvanta.fill_depressions(z, cell_size=cs), cell_size=cs)
    order = olvanta.strahler_order_compute(fdir, streams, cell_size=cs)
    fig, ax = plt.subplots(figsize=(8, 7))
    ax.imshow(hs, cmap="gray", vmin=0, vmax=255)
    shown = np.ma.masked_where(order == 0, order)
    im = ax.imshow(shown, cmap="plasma", vmin=1, vmax=max(order.max(), 2), interpolation="nearest")
    fig.colorbar(im, ax=ax, shrink=0.7, label="Strahler order")
    ax.set_title("stream network (>= 200 upstream cells) over hillshade")
    ax.set_axis_off()
    fig.tight_layout()
    fig.savefig(OUT / "streams.png", dpi=110)
    plt.close(fig)
    print(f"wrote {OUT / 'streams.png'}")


EXTRAS.append(hydrology_steps)
PICTURES.append(streams_picture)


def relief_picture(z, cs):
    """Shaded relief: terrain colours, hillshade, ray-traced soft shadows and sky-view shading."""
    t0 = time.perf_counter()
    img = olvanta.relief_compute(z, cell_size=cs, colormap="terrain", sun_azimuth=315.0, sun_altitude=35.0,
                                 shadows=True, ambient=True)
    dt = time.perf_counter() - t0
    plt.imsave(OUT / "relief.png", img)
    print(f"wrote {OUT / 'relief.png'} (relief_compute {img.shape}, {dt * 1e3:.1f} ms)")


PICTURES.append(relief_picture)


def wetness_picture(z, cs):
    """Topographic wetness index over the hillshade: wet valley floors, dry ridges."""
    t0 = time.perf_counter()
    twi = olvanta.twi_compute(z, cell_size=cs)
    dt = time.perf_counter() - t0
    hs = olvanta.hillshade_compute(z, cell_size=cs)
    fig, ax = plt.subplots(figsize=(8, 7))
    ax.imshow(hs, cmap="gray", vmin=0, vmax=255)
    lo, hi = np.nanpercentile(twi, [2, 98])
    im = ax.imshow(twi, cmap="YlGnBu", vmin=lo, vmax=hi, alpha=0.75)
    fig.colorbar(im, ax=ax, shrink=0.7, label="ln(a / tan b)")
    ax.set_title("topographic wetness index")
    ax.set_axis_off()
    fig.tight_layout()
    fig.savefig(OUT / "twi.png", dpi=110)
    plt.close(fig)
    print(f"wrote {OUT / 'twi.png'} (twi_compute {twi.shape}, {dt * 1e3:.1f} ms)")


PICTURES.append(wetness_picture)


def landform_steps(z, cs):
    rows, cols = z.shape
    timed("viewshed (centre)", olvanta.viewshed_compute, z, cell_size=cs, observer_row=rows // 2,
          observer_col=cols // 2)
    timed("solar radiation (day 172)", olvanta.solar_radiation_compute, z, cell_size=cs, latitude=36.3)
    timed("wind exposure (Topex)", olvanta.wind_exposure_compute, z, cell_size=cs)
    timed("MRVBF, MRRTF", olvanta.mrvbf_compute, z, cell_size=cs)


GEOMORPHON_NAMES = ["flat", "peak", "ridge", "shoulder", "spur", "slope", "hollow", "footslope", "valley", "pit"]
GEOMORPHON_COLOURS = ["#dcdcdc", "#380000", "#c80000", "#ff5014", "#fa9600", "#ffff3c", "#b4e614",
                      "#3cfa96", "#0000ff", "#000038"]


def geomorphons_picture(z, cs):
    """Geomorphon landforms (radius 10 cells, flatness 1 degree) over hillshade."""
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import Patch

    t0 = time.perf_counter()
    gm = olvanta.geomorphons_compute(z, cell_size=cs, flatness=1.0, radius=10)
    dt = time.perf_counter() - t0
    hs = olvanta.hillshade_compute(z, cell_size=cs)
    fig, ax = plt.subplots(figsize=(9, 7))
    ax.imshow(hs, cmap="gray", vmin=0, vmax=255)
    shown = np.ma.masked_where(gm == 0, gm)
    ax.imshow(shown, cmap=ListedColormap(GEOMORPHON_COLOURS), vmin=0.5, vmax=10.5, alpha=0.65,
              interpolation="nearest")
    counts = np.bincount(gm.ravel(), minlength=11)
    ax.legend(handles=[Patch(color=c, label=f"{n} ({100 * counts[i + 1] / gm.size:.0f} %)")
                       for i, (n, c) in enumerate(zip(GEOMORPHON_NAMES, GEOMORPHON_COLOURS))],
              loc="center left", bbox_to_anchor=(1.0, 0.5), fontsize=8)
    ax.set_title("geomorphons (radius 10 cells, flatness 1 degree)")
    ax.set_axis_off()
    fig.tight_layout()
    fig.savefig(OUT / "geomorphons.png", dpi=110, bbox_inches="tight")
    plt.close(fig)
    print(f"wrote {OUT / 'geomorphons.png'} (geomorphons_compute {gm.shape}, {dt * 1e3:.1f} ms)")


EXTRAS.append(landform_steps)
PICTURES.append(geomorphons_picture)

def ksn_picture(z, cs):
    """Normalised channel steepness k_sn (theta 0.45, 1 km window) of the channel network over the
    hillshade, and k_sn against drainage area."""
    filled = olvanta.fill_depressions(z, cell_size=cs)
    fdir = olvanta.flow_direction_d8(filled, cell_size=cs)
    acc = olvanta.flow_accumulation_d8(fdir, cell_size=cs)
    streams = olvanta.stream_network_compute(z, cell_size=cs, threshold=200.0)
    t0 = time.perf_counter()
    ksn = olvanta.ksn_compute(streams, fdir, acc, filled, segment_length_m=1000.0, cell_size=cs)
    dt = time.perf_counter() - t0
    on = np.isfinite(ksn)
    top = float(np.percentile(ksn[on], 98)) if on.any() else 1.0
    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 6), gridspec_kw={"width_ratios": [3, 2]})
    left.imshow(olvanta.hillshade_compute(z, cell_size=cs), cmap="gray", vmin=0, vmax=255)
    rows, cols = np.nonzero(on)
    dots = left.scatter(cols, rows, c=ksn[on], s=1.5, cmap="inferno", vmin=0, vmax=top, linewidths=0)
    fig.colorbar(dots, ax=left, shrink=0.7, label="k_sn (m^0.9)")
    left.set_title("channel steepness k_sn over hillshade")
    left.set_axis_off()
    right.loglog(acc[on] * cs * cs / 1e6, np.maximum(ksn[on], 1e-3), ",", alpha=0.5)
    right.set_xlabel("drainage area (km²)")
    right.set_ylabel("k_sn (m^0.9)")
    right.set_title("k_sn against drainage area")
    fig.tight_layout()
    fig.savefig(OUT / "ksn.png", dpi=110)
    plt.close(fig)
    print(f"wrote {OUT / 'ksn.png'} (ksn_compute on {int(on.sum())} channel cells, {dt * 1e3:.1f} ms)")


PICTURES.append(ksn_picture)

if __name__ == "__main__":
    sys.exit(main())
