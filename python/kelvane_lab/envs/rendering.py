"""RGB frames of a spill-mapping episode, built with NumPy only.

``render_frame`` turns the state of an episode (the map's cell codes, the normalised density,
the mask of cells sensed so far and the drones' cells) into an ``(H, W, 3)`` uint8 image; the
envs' ``render()`` (``render_mode="rgb_array"``) returns it. Each map cell becomes a
``scale`` x ``scale`` block of pixels, row 0 at the top, column 0 at the left:

* land (any code other than 1): ``LAND``;
* water: a ramp from ``WATER`` (no particle) to ``OIL`` (the cap or more); a cell holding any
  particle is at least a quarter of the way along it, so light contamination stays visible;
* sensed cells (land or water): the colour above moved ``SENSED_TINT`` of the way to white;
* drone k: its cell filled with ``DRONE_COLOURS[k % len(DRONE_COLOURS)]`` inside a
  ``MARKER_OUTLINE`` border of ``max(1, scale // 2)`` pixels; drone 0 is drawn last, on top.

The same state gives the same frame, pixel for pixel. ``save_gif`` writes frames as an
animated GIF (needs Pillow, part of the ``rl`` extra).
"""

import math
import os

import numpy as np

__all__ = [
    "DRONE_COLOURS",
    "LAND",
    "MARKER_OUTLINE",
    "OIL",
    "SENSED_TINT",
    "WATER",
    "default_scale",
    "render_frame",
    "render_task",
    "save_gif",
]

LAND = (196, 182, 138)
WATER = (32, 96, 168)
OIL = (48, 24, 8)
#: Share of the way to white that a sensed cell's colour moves.
SENSED_TINT = 0.4
MARKER_OUTLINE = (0, 0, 0)
#: Drone k's colour is DRONE_COLOURS[k % 8]; none of them is on the water-oil ramp.
DRONE_COLOURS = (
    (230, 25, 75),
    (255, 225, 25),
    (240, 50, 230),
    (60, 220, 75),
    (70, 240, 240),
    (255, 255, 255),
    (245, 130, 48),
    (145, 30, 180),
)
#: The default scale makes the long side at least this many pixels.
MIN_LONG_SIDE = 256
#: Contamination starts this far along the water-oil ramp.
_RAMP_START = 0.25


def default_scale(rows, cols):
    """Pixels per cell so that the long side has at least ``MIN_LONG_SIDE`` pixels.

    Always even (at least 2), so that both sides of the frame are even, which video encoders
    working in 4:2:0 chroma (the usual MP4 setting) require.
    """
    scale = max(2, math.ceil(MIN_LONG_SIDE / max(rows, cols)))
    return scale + scale % 2


def render_frame(codes, density, sensed, positions, scale=None):
    """The RGB frame of one episode state (see the module's docstring).

    Args:
        codes: (R, C) integer cell codes of the episode's map (1 water, anything else land).
        density: (R, C) normalised concentration in [0, 1] (values outside are clipped).
        sensed: (R, C) bool, the cells sensed so far.
        positions: the drones' (row, column) cells, drone 0 first.
        scale: pixels per cell (int >= 1); None for ``default_scale(R, C)``.

    Returns:
        A new uint8 array of shape (R * scale, C * scale, 3).
    """
    codes = np.asarray(codes)
    density = np.asarray(density)
    sensed = np.asarray(sensed)
    if codes.ndim != 2 or codes.size == 0:
        raise ValueError(f"codes must be a non-empty 2-D array, got shape {codes.shape}")
    rows, cols = codes.shape
    if density.shape != codes.shape or sensed.shape != codes.shape:
        raise ValueError(
            f"density {density.shape} and sensed {sensed.shape} must have the map's shape "
            f"{codes.shape}"
        )
    if scale is None:
        scale = default_scale(rows, cols)
    elif isinstance(scale, bool) or not isinstance(scale, int | np.integer) or scale < 1:
        raise ValueError(f"scale must be an int >= 1, got {scale!r}")
    scale = int(scale)
    cells = []
    for position in positions:
        row, col = (int(v) for v in position)
        if not (0 <= row < rows and 0 <= col < cols):
            raise ValueError(f"drone cell {(row, col)} lies outside the {rows} x {cols} map")
        cells.append((row, col))

    level = np.clip(density.astype(np.float32), 0.0, 1.0)
    ramp = np.where(level > 0, _RAMP_START + (1 - _RAMP_START) * level, 0.0).astype(np.float32)
    water = np.asarray(WATER, np.float32)
    oil = np.asarray(OIL, np.float32)
    colour = water + (oil - water) * ramp[..., None]
    colour[codes != 1] = LAND
    tinted = colour + (255 - colour) * np.float32(SENSED_TINT)
    colour = np.where(sensed.astype(bool)[..., None], tinted, colour)
    image = np.rint(colour).astype(np.uint8)
    frame = np.repeat(np.repeat(image, scale, axis=0), scale, axis=1)

    border = max(1, scale // 2)
    height, width = frame.shape[:2]
    for row, col in cells:
        top, left = row * scale, col * scale
        frame[
            max(0, top - border) : min(height, top + scale + border),
            max(0, left - border) : min(width, left + scale + border),
        ] = MARKER_OUTLINE
    for k in reversed(range(len(cells))):
        row, col = cells[k]
        frame[row * scale : (row + 1) * scale, col * scale : (col + 1) * scale] = DRONE_COLOURS[
            k % len(DRONE_COLOURS)
        ]
    return frame


def render_task(task, scale=None):
    """The frame of a ``kelvane_lab._native.SpillMapTask``'s current episode. Raises
    RuntimeError before the task's first reset."""
    density = task.density()  # raises before the first reset
    return render_frame(task.map_codes, density, task.sensed(), task.positions, scale)


def save_gif(frames, path, fps=10):
    """Writes ``frames`` ((H, W, 3) uint8 arrays of one shape) as a looping animated GIF.

    Frames with at most 256 colours, as the task's are with the default cap, are stored
    exactly. Needs Pillow (``pip install kelvane[rl]``).
    """
    try:
        from PIL import Image
    except ImportError:
        raise ImportError("save_gif needs Pillow: pip install 'kelvane[rl]'") from None
    frames = [np.asarray(frame) for frame in frames]
    if not frames:
        raise ValueError("save_gif needs at least one frame")
    shape = frames[0].shape
    for frame in frames:
        if frame.dtype != np.uint8 or frame.ndim != 3 or frame.shape[2] != 3:
            raise ValueError(
                f"frames must be (H, W, 3) uint8 arrays, got {frame.dtype} {frame.shape}"
            )
        if frame.shape != shape:
            raise ValueError(f"frames must share one shape, got {shape} and {frame.shape}")
    if not (isinstance(fps, int | float) and fps > 0 and math.isfinite(fps)):
        raise ValueError(f"fps must be a positive number, got {fps!r}")
    images = [Image.fromarray(np.ascontiguousarray(frame)) for frame in frames]
    images[0].save(
        os.fspath(path),
        format="GIF",
        save_all=True,
        append_images=images[1:],
        duration=max(1, round(1000 / fps)),
        loop=0,
    )
