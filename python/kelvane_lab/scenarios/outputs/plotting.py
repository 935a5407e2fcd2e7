"""Pictures of scenario and ensemble Datasets: the final state, an animation, probability maps.

Axes are map columns and rows, or longitude and latitude when the Dataset has ``lat``/``lon``
coordinates. A position p (in cells) is drawn at p - 0.5 on index axes, where cell k spans
k - 0.5 .. k + 0.5, and at west + p * lon_step (north - p * lat_step) on geographic axes.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.outputs.clock import Clock, clock_of, hours_text, utc_text

__all__ = ["draw_budget", "draw_ensemble", "draw_final_state", "write_animation"]

LAND_WATER = ("#e4d8b8", "#d4e9f7")
DPI = 110


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


class Frame:
    """Maps cell-unit positions to plot coordinates for one Dataset."""

    def __init__(self, ds: xr.Dataset) -> None:
        self.rows = ds.sizes["row"]
        self.cols = ds.sizes["col"]
        self.geo = "lat" in ds.coords and "lon" in ds.coords
        if self.geo:
            lat = ds["lat"].values
            lon = ds["lon"].values
            self.lat_step = float(lat[0] - lat[1]) if lat.size > 1 else 1.0
            self.lon_step = float(lon[1] - lon[0]) if lon.size > 1 else 1.0
            self.north = float(lat[0]) + self.lat_step / 2
            self.west = float(lon[0]) - self.lon_step / 2

    def x(self, col):
        col = np.asarray(col, dtype=np.float64)
        return self.west + col * self.lon_step if self.geo else col - 0.5

    def y(self, row):
        row = np.asarray(row, dtype=np.float64)
        return self.north - row * self.lat_step if self.geo else row - 0.5

    def extent(self) -> tuple[float, float, float, float]:
        """imshow extent (left, right, bottom, top) of the whole map."""
        return (
            float(self.x(0)),
            float(self.x(self.cols)),
            float(self.y(self.rows)),
            float(self.y(0)),
        )

    def label(self, ax) -> None:
        ax.set_xlabel("longitude (°E)" if self.geo else "column")
        ax.set_ylabel("latitude (°N)" if self.geo else "row")
        left, right, bottom, top = self.extent()
        ax.set_xlim(left, right)
        ax.set_ylim(bottom, top)
        if self.geo:
            ax.set_aspect(1.0 / np.cos(np.radians((bottom + top) / 2)))

    def figure(self, plt, width: float = 11.0):
        height = (width - 1.6) * self.rows / self.cols + 1.0
        return plt.subplots(figsize=(width, height), layout="constrained")


def _land_water(ax, frame: Frame, codes: np.ndarray) -> None:
    from matplotlib.colors import ListedColormap

    ax.imshow(
        codes == 1,
        cmap=ListedColormap(list(LAND_WATER)),
        vmin=0,
        vmax=1,
        interpolation="nearest",
        extent=frame.extent(),
    )


def _sources(ax, frame: Frame, rows, cols) -> None:
    ax.scatter(
        frame.x(np.asarray(cols) + 0.5),
        frame.y(np.asarray(rows) + 0.5),
        s=160,
        marker="*",
        c="#e0201b",
        edgecolors="white",
        linewidths=1.0,
        zorder=5,
        label="source",
    )


def draw_final_state(ds: xr.Dataset, path: Path) -> None:
    """The last snapshot as the demo draws it: map, current, smoothed density, particles,
    sources and the wind drift."""
    plt = _pyplot()
    frame = Frame(ds)
    codes = ds["cell_code"].values
    last = ds.isel(step=-1)
    density = last["density"].values
    count = int(last["particles"])
    fig, ax = frame.figure(plt)
    _land_water(ax, frame, codes)

    u = ds["current_col"].values
    v = ds["current_row"].values
    rows, cols = codes.shape
    every = max(1, min(rows, cols) // 22)
    r, c = np.mgrid[every // 2 : rows : every, every // 2 : cols : every]
    water = codes[r, c] == 1
    # Drift in plot units: a cell is lon_step wide and lat_step high, rows grow southwards.
    dx = u[r, c] * (frame.lon_step if frame.geo else 1.0)
    dy = v[r, c] * (-frame.lat_step if frame.geo else 1.0)
    ax.quiver(
        frame.x(c[water] + 0.5),
        frame.y(r[water] + 0.5),
        dx[water],
        dy[water],
        color="#7da7c4",
        angles="xy",
        scale_units="xy",
        scale=1.0 / (every * 0.8),
        width=0.0018,
        alpha=0.8,
    )
    shown = np.ma.masked_where((density < 0.01) | (codes != 1), density)
    image = ax.imshow(
        shown,
        cmap="inferno_r",
        vmin=0.0,
        vmax=max(float(density.max(initial=0.0)), 0.01),
        alpha=0.8,
        interpolation="bilinear",
        extent=frame.extent(),
    )
    bar = fig.colorbar(image, ax=ax, shrink=0.8, pad=0.01)
    bar.set_label(
        f"smoothed density (particles per cell / cap {ds.attrs['max_contamination_value']})"
    )
    ax.scatter(
        frame.x(last["particle_col"].values[:count]),
        frame.y(last["particle_row"].values[:count]),
        s=1.5,
        c="#1b1b1b",
        alpha=0.55,
        linewidths=0,
        label="particle",
    )
    _sources(ax, frame, ds["source_row"].values, ds["source_col"].values)
    frame.label(ax)
    ax.set_title(f"{_area(ds)}: spill {_when(ds, last)}, {count} particles in flight")
    legend = ax.legend(loc="lower left", framealpha=0.9)
    legend.legend_handles[0].set_sizes([12])
    _wind_arrow(ax, frame, ds)
    fig.savefig(path, dpi=DPI)
    plt.close(fig)


def _wind_arrow(ax, frame: Frame, ds: xr.Dataset) -> None:
    wind = ds["wind"].values * ds.attrs["kw"] * ds.attrs["dt"]
    speed = float(np.hypot(wind[0], wind[1]))
    if speed <= 0:
        return
    rows, cols = frame.rows, frame.cols
    centre = np.array([rows * 0.07, cols * 0.92])
    half = (0.03 * cols / speed) * wind
    ax.annotate(
        "",
        xy=(frame.x(centre[1] + half[1]), frame.y(centre[0] + half[0])),
        xytext=(frame.x(centre[1] - half[1]), frame.y(centre[0] - half[0])),
        arrowprops={"arrowstyle": "-|>", "color": "#34506a", "lw": 2.0},
    )
    ax.text(
        frame.x(centre[1]),
        frame.y(centre[0] + 0.03 * cols + rows * 0.04),
        f"wind drift\n{speed:.2f} cells/step",
        ha="center",
        va="center",
        fontsize=9,
        color="#34506a",
        bbox={"boxstyle": "round", "fc": "white", "ec": "none", "alpha": 0.8},
    )


def _when(ds: xr.Dataset, snap: xr.Dataset, clock: Clock | None = None) -> str:
    """When a snapshot is: ``after 72 steps``, or on forcing its UTC time and the hours since
    the first release (``at 2024-07-01 12:00 UTC, 12 h after release``)."""
    clock = clock or clock_of(ds)
    if clock is None:
        return f"after {int(snap['step'])} steps"
    return f"at {clock.label(snap['time'].values)}"


def _area(ds: xr.Dataset) -> str:
    return str(ds.attrs.get("title", "kelvane")).split(":")[0]


def write_animation(ds: xr.Dataset, path: Path, *, fps: int = 8, width: float = 7.0) -> int:
    """One frame per snapshot (smoothed density and particles) into a GIF or, for a ``.mp4``
    path, an MP4 (needs imageio-ffmpeg). Returns the number of frames."""
    import imageio.v3 as iio

    plt = _pyplot()
    frame = Frame(ds)
    codes = ds["cell_code"].values
    vmax = max(float(ds["density"].max()), 0.01)
    fig, ax = frame.figure(plt, width=width)
    _land_water(ax, frame, codes)
    image = ax.imshow(
        np.ma.masked_all(codes.shape),
        cmap="inferno_r",
        vmin=0.0,
        vmax=vmax,
        alpha=0.8,
        interpolation="bilinear",
        extent=frame.extent(),
    )
    fig.colorbar(image, ax=ax, shrink=0.8, pad=0.01).set_label("smoothed density")
    dots = ax.scatter([], [], s=1.0, c="#1b1b1b", alpha=0.55, linewidths=0)
    _sources(ax, frame, ds["source_row"].values, ds["source_col"].values)
    frame.label(ax)
    title = ax.set_title("")
    clock = clock_of(ds)
    frames = []
    for k in range(ds.sizes["step"]):
        snap = ds.isel(step=k)
        density = snap["density"].values
        image.set_data(np.ma.masked_where((density < 0.01) | (codes != 1), density))
        count = int(snap["particles"])
        dots.set_offsets(
            np.column_stack(
                (
                    frame.x(snap["particle_col"].values[:count]),
                    frame.y(snap["particle_row"].values[:count]),
                )
            )
        )
        when = f"step {int(snap['step'])}" if clock is None else clock.label(snap["time"].values)
        title.set_text(f"{_area(ds)}: {when}, {count} particles")
        fig.canvas.draw()
        frames.append(np.asarray(fig.canvas.buffer_rgba())[..., :3].copy())
    plt.close(fig)
    if Path(path).suffix.lower() == ".mp4":
        # The encoder works on 16 x 16 blocks: pad with white rather than let it rescale.
        video = np.stack(frames)
        height, width = video.shape[1:3]
        pad = ((0, 0), (0, int(-height % 16)), (0, int(-width % 16)), (0, 0))
        video = np.pad(video, pad, constant_values=255)
        iio.imwrite(path, video, extension=".mp4", fps=fps)
    else:
        iio.imwrite(path, np.stack(frames), extension=".gif", duration=1000 / fps, loop=0)
    return len(frames)


def draw_ensemble(ds: xr.Dataset, out_dir: Path) -> list[Path]:
    """The ensemble's maps: probability at any time and at the end, the median first-arrival
    step, and the coastal cells by the probability of being reached; of a backward ensemble
    also the origin probability, its hours counted back from the release."""
    plt = _pyplot()
    frame = Frame(ds)
    codes = ds["cell_code"].values
    members = ds.attrs["members"]
    steps = ds.attrs["steps"]
    sources = (ds["member_source_row"].values, ds["member_source_col"].values)
    written = []
    clock = clock_of(ds)
    if clock is None:
        arrival = (
            "arrival_median",
            "median first-arrival step (members reaching the cell)",
            max(steps, 1),
        )
        span = f"{steps} steps"
    elif clock.backward:
        arrival = (
            "arrival_median_hours",
            "median latest time there, hours before the release (members reaching the cell)",
            max(float(clock.hours(steps)), 1e-9),
        )
        span = f"back from {utc_text(clock.release)} for {hours_text(-clock.step * steps)}"
    else:
        arrival = (
            "arrival_median_hours",
            "median first arrival, hours after the first release (members reaching the cell)",
            max(float(clock.hours(steps)), 1e-9),
        )
        span = f"from {utc_text(clock.release)} for {hours_text(clock.step * steps)}"
    panels = [
        (
            "probability_any.png",
            "probability_any",
            f"share of members contaminating the cell at any {'step' if clock is None else 'time'}",
            "magma_r",
            (0.0, 1.0),
        ),
        (
            "probability_end.png",
            "probability_end",
            "share of members with contamination at the end",
            "magma_r",
            (0.0, 1.0),
        ),
        ("arrival_median.png", arrival[0], arrival[1], "viridis", (0.0, arrival[2])),
    ]
    if "origin_probability" in ds.variables:
        earliest = utc_text(ds["time"].values[-1])
        panels.append(
            (
                "origin_probability.png",
                "origin_probability",
                f"share of the particles in the cell at {earliest} (probability of origin)",
                "magma_r",
                (0.0, max(float(np.nanmax(ds["origin_probability"].values)), 1e-12)),
            )
        )
    for name, variable, label, cmap, (vmin, vmax) in panels:
        fig, ax = frame.figure(plt)
        _land_water(ax, frame, codes)
        values = ds[variable].values
        if variable.startswith("probability") or variable == "origin_probability":
            values = np.ma.masked_where((values <= 0) | (codes != 1), values)
        else:
            values = np.ma.masked_invalid(values)
        image = ax.imshow(
            values, cmap=cmap, vmin=vmin, vmax=vmax, interpolation="nearest", extent=frame.extent()
        )
        fig.colorbar(image, ax=ax, shrink=0.8, pad=0.01).set_label(label)
        _member_sources(ax, frame, sources)
        frame.label(ax)
        ax.set_title(f"{_area(ds)}: {members} members, {span}")
        path = Path(out_dir) / name
        fig.savefig(path, dpi=DPI)
        plt.close(fig)
        written.append(path)

    fig, ax = frame.figure(plt)
    _land_water(ax, frame, codes)
    probability = ds["coast_probability"].values
    hit = probability > 0
    cr = ds["coast_row"].values
    cc = ds["coast_col"].values
    ax.scatter(frame.x(cc[~hit] + 0.5), frame.y(cr[~hit] + 0.5), s=2, c="#9bb7c9", linewidths=0)
    points = ax.scatter(
        frame.x(cc[hit] + 0.5),
        frame.y(cr[hit] + 0.5),
        s=6,
        c=probability[hit],
        cmap="plasma_r",
        vmin=0.0,
        vmax=1.0,
        linewidths=0,
    )
    fig.colorbar(points, ax=ax, shrink=0.8, pad=0.01).set_label(
        "probability that the coastal water cell is reached"
    )
    _member_sources(ax, frame, sources)
    frame.label(ax)
    ax.set_title(f"{_area(ds)}: coast reached, {members} members, {span}")
    path = Path(out_dir) / "coast.png"
    fig.savefig(path, dpi=DPI)
    plt.close(fig)
    written.append(path)
    return written


def _member_sources(ax, frame: Frame, sources) -> None:
    rows, cols = sources
    if rows.size == 0:
        return
    cells = np.unique(np.stack([rows.ravel(), cols.ravel()], axis=1), axis=0)
    if cells.shape[0] > 20:
        ax.scatter(
            frame.x(cells[:, 1] + 0.5), frame.y(cells[:, 0] + 0.5), s=4, c="#e0201b", linewidths=0
        )
    else:
        _sources(ax, frame, cells[:, 0], cells[:, 1])


#: The parts of an oil spill's budget as the budget plot stacks them, bottom to top, with their
#: colours: the oil still at sea first, then what left the sea surface.
BUDGET_PARTS = (
    ("afloat", "afloat", "#1b1b1b"),
    ("stranded", "stranded on the coast", "#8c510a"),
    ("left_map", "afloat, left the map", "#7f7f7f"),
    ("evaporated", "evaporated", "#9ecae1"),
    ("dispersed", "dispersed into the water", "#3182bd"),
)


def draw_budget(ds: xr.Dataset, path: Path) -> None:
    """The oil spill's mass budget: its parts stacked against clock time, in tonnes, with the
    mass released drawn over them."""
    plt = _pyplot()
    times = ds["time"].values
    hours = (times - times[0]) / np.timedelta64(1, "h")
    fig, ax = plt.subplots(figsize=(9.0, 4.8), layout="constrained")
    parts = [np.asarray(ds[f"oil_{name}"].values) / 1e3 for name, _, _ in BUDGET_PARTS]
    ax.stackplot(
        times,
        *parts,
        labels=[label for _, label, _ in BUDGET_PARTS],
        colors=[colour for _, _, colour in BUDGET_PARTS],
        alpha=0.85,
    )
    ax.plot(
        times,
        np.asarray(ds["oil_released"].values) / 1e3,
        color="#d62728",
        lw=1.5,
        label="released",
    )
    ax.set_ylabel("oil (t)")
    ax.set_xlabel("time (UTC)")
    ax.set_xlim(times[0], times[-1])
    ax.set_ylim(bottom=0)
    top = ax.secondary_xaxis(
        "top",
        functions=(
            lambda t: (t - _num(times[0])) * 24.0,
            lambda h: _num(times[0]) + h / 24.0,
        ),
    )
    top.set_xlabel("hours since the release began")
    ax.legend(loc="center left", bbox_to_anchor=(1.0, 0.5), framealpha=0.9)
    oil = ds.attrs.get("oil_name", "oil")
    ax.set_title(
        f"{_area(ds)}: budget of {ds.attrs.get('oil_amount', '')} of {oil} over {hours[-1]:g} h"
    )
    fig.autofmt_xdate()
    fig.savefig(path, dpi=DPI)
    plt.close(fig)


def _num(time: np.datetime64) -> float:
    import matplotlib.dates as mdates

    return float(mdates.date2num(time))
