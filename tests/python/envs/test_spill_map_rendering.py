"""Rendering of the spill-map envs: the colours of a frame's cells, its size, the same frames for
the same seed, render modes, and episodes written as a GIF and through RecordVideo."""

import pickle

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.envs.rendering import (
    DRONE_COLOURS,
    LAND,
    MARKER_OUTLINE,
    OIL,
    SENSED_TINT,
    WATER,
    default_scale,
    render_frame,
    save_gif,
)
from kelvane_lab.envs.spill_map_v0 import SpillMapParallelEnv, parallel_env
from kelvane_lab.envs.spill_map_v0 import env as aec_env

SMALL = {"view_radius": 3, "max_episode_steps": 30, "warmup_steps": 6, "source_fuel": 800}


def lake(rows=16, cols=16):
    """Water with a land peninsula in rows 2..5, columns 0..9."""
    codes = np.ones((rows, cols), dtype=np.int32)
    codes[2:6, :10] = 0
    return codes


def block(frame, row, col, scale):
    return frame[row * scale : (row + 1) * scale, col * scale : (col + 1) * scale]


def colour_of(frame, row, col, scale):
    """The one colour of cell (row, col)'s block; fails when the block is not uniform."""
    pixels = block(frame, row, col, scale).reshape(-1, 3)
    assert (pixels == pixels[0]).all(), f"cell {(row, col)} is not one colour"
    return tuple(int(v) for v in pixels[0])


def tinted(colour):
    return tuple(
        int(np.rint(np.float32(v) + (255 - np.float32(v)) * np.float32(SENSED_TINT)))
        for v in colour
    )


def play(single, seed, steps, action_seed=0):
    """Frames of an episode: after reset, then after each of ``steps`` seeded random actions."""
    single.reset(seed=seed)
    single.action_space.seed(action_seed)
    frames = [single.render()]
    for _ in range(steps):
        *_, terminated, truncated, _ = single.step(single.action_space.sample())
        frames.append(single.render())
        if terminated or truncated:
            break
    return frames


def test_frame_colours_of_a_hand_built_state():
    codes = np.ones((5, 6), dtype=np.int32)
    codes[0, 0] = 0  # land
    codes[2, 5] = 2  # any code but 1 is land
    density = np.zeros((5, 6), np.float32)
    density[1, 0] = 1.0  # at the cap
    density[1, 2] = 0.2  # one particle under a cap of 5
    density[1, 4] = 0.6
    density[0, 0] = 1.0  # particles on land do not show
    sensed = np.zeros((5, 6), bool)
    sensed[0, 2] = True  # clean water
    sensed[2, 5] = True  # land
    # Drones 0 and 1 share (4, 1); drone 2 is on (4, 4).
    frame = render_frame(codes, density, sensed, [(4, 1), (4, 1), (4, 4)], scale=4)
    assert frame.shape == (20, 24, 3)
    assert frame.dtype == np.uint8

    expected = {
        (0, 0): LAND,
        (2, 5): tinted(LAND),
        (2, 2): WATER,
        (0, 2): tinted(WATER),
        (1, 0): OIL,
        (4, 1): DRONE_COLOURS[0],  # the shared cell shows drone 0
        (4, 4): DRONE_COLOURS[2],
    }
    for (row, col), colour in expected.items():
        assert colour_of(frame, row, col, 4) == tuple(colour), (row, col)
    # Contamination darkens water, more contamination more so; one particle is visible.
    light, medium, full = (sum(colour_of(frame, 1, col, 4)) for col in (2, 4, 0))
    assert sum(WATER) > light > medium > full
    # Each marker is the drone's cell inside a MARKER_OUTLINE border of scale // 2 pixels.
    for row, col in [(4, 1), (4, 4)]:
        around = frame[row * 4 - 2 : row * 4 + 4, col * 4 - 2 : col * 4 + 6]
        inner = np.zeros(around.shape[:2], bool)
        inner[2:6, 2:6] = True
        assert (around[~inner[: around.shape[0]]] == MARKER_OUTLINE).all()
    # Outside the markers' reach the frame is the cells' colours scaled up.
    np.testing.assert_array_equal(frame[:12], np.repeat(np.repeat(frame[:12:4, ::4], 4, 0), 4, 1))


@pytest.mark.parametrize(
    ("arguments", "match"),
    [
        ({"codes": np.ones(4, np.int32)}, "2-D"),
        ({"density": np.zeros((3, 3), np.float32)}, "must have the map's shape"),
        ({"sensed": np.zeros((4, 5), bool)}, "must have the map's shape"),
        ({"positions": [(4, 0)]}, "outside"),
        ({"positions": [(0, -1)]}, "outside"),
        ({"scale": 0}, "scale"),
        ({"scale": 2.0}, "scale"),
    ],
)
def test_render_frame_refuses_inconsistent_state(arguments, match):
    state = {
        "codes": np.ones((4, 4), np.int32),
        "density": np.zeros((4, 4), np.float32),
        "sensed": np.zeros((4, 4), bool),
        "positions": [(1, 1)],
        "scale": 2,
    }
    with pytest.raises(ValueError, match=match):
        render_frame(**{**state, **arguments})


@pytest.mark.parametrize(
    ("map", "shape"),
    [
        (None, (256, 256, 3)),  # the bundled 64 x 64 map: 4 pixels a cell
        (lake(20, 20), (280, 280, 3)),  # ceil(256 / 20) = 13, made even
        (lake(16, 30), (160, 300, 3)),  # ceil(256 / 30) = 9, made even
        (lake(300, 12), (600, 24, 3)),  # at least 2 pixels a cell
    ],
)
def test_frame_size_from_the_map(map, shape):
    env = SpillMapEnv(map=map, render_mode="rgb_array", **SMALL)
    env.reset(seed=1)
    frame = env.render()
    assert frame.shape == shape
    assert frame.dtype == np.uint8
    assert frame.flags.c_contiguous
    assert default_scale(*env.task.density().shape) == shape[0] // env.task.density().shape[0]


def test_env_frame_shows_the_task_state():
    env = SpillMapEnv(map=lake(), render_mode="rgb_array", **SMALL)
    frames = play(env, seed=5, steps=6)
    frame = frames[-1]
    codes = lake()
    density = env.task.density()
    sensed = env.task.sensed()
    scale = default_scale(*codes.shape)
    (drone_row, drone_col) = env.task.positions[0]
    assert colour_of(frame, drone_row, drone_col, scale) == DRONE_COLOURS[0]

    reach = np.zeros(codes.shape, bool)  # cells the marker's border may cover
    reach[max(0, drone_row - 1) : drone_row + 2, max(0, drone_col - 1) : drone_col + 2] = True
    clean_water = []
    contaminated = []
    for row in range(codes.shape[0]):
        for col in range(codes.shape[1]):
            if reach[row, col]:
                continue
            colour = colour_of(frame, row, col, scale)
            if codes[row, col] != 1:
                assert colour == (tinted(LAND) if sensed[row, col] else LAND)
            elif density[row, col] == 0:
                assert colour == (tinted(WATER) if sensed[row, col] else WATER)
                clean_water.append(colour)
            else:
                assert colour not in (WATER, tinted(WATER))
                contaminated.append((sensed[row, col], density[row, col], sum(colour)))
    # The episode has clean and contaminated water away from the drone, sensed and not.
    assert clean_water
    assert {seen for seen, _, _ in contaminated} == {False, True}
    for seen in (False, True):
        by_density = sorted((d, s) for was_seen, d, s in contaminated if was_seen == seen)
        darkness = [s for _, s in by_density]
        assert darkness == sorted(darkness, reverse=True)  # denser is never lighter
    # The frame follows the episode: it changed while the drone moved and the spill spread.
    assert not np.array_equal(frames[0], frames[-1])


def test_same_seed_same_frames_other_seed_other_frames():
    def episode(seed):
        return play(SpillMapEnv(map=lake(), render_mode="rgb_array", **SMALL), seed, steps=12)

    first, again, other = episode(3), episode(3), episode(4)
    assert len(first) == len(again) == 13
    for a, b in zip(first, again, strict=True):
        np.testing.assert_array_equal(a, b)
    assert any(not np.array_equal(a, b) for a, b in zip(first, other, strict=False))


def test_render_modes():
    assert SpillMapEnv.metadata["render_modes"] == ["rgb_array"]
    assert SpillMapEnv.metadata["render_fps"] > 0
    quiet = SpillMapEnv(map=lake(), **SMALL)
    quiet.reset(seed=0)
    assert quiet.render() is None
    with pytest.raises(RuntimeError, match="no episode"):
        SpillMapEnv(map=lake(), render_mode="rgb_array", **SMALL).render()
    for mode in ("human", "ansi", "rgb_array_list", "RGB_ARRAY"):
        with pytest.raises(ValueError, match=f"render_mode {mode!r} is not supported"):
            SpillMapEnv(render_mode=mode)


def test_check_env_passes_with_rendering():
    env = gym.make("kelvane/SpillMap-v0", render_mode="rgb_array", map=lake(), **SMALL)
    check_env(env.unwrapped)


def test_pickled_env_keeps_its_render_mode():
    env = SpillMapEnv(map=lake(), render_mode="rgb_array", **SMALL)
    restored = pickle.loads(pickle.dumps(env))
    assert restored.render_mode == "rgb_array"
    np.testing.assert_array_equal(play(restored, 2, 3)[-1], play(env, 2, 3)[-1])


def test_multi_agent_frame_shows_every_drone():
    drones = parallel_env(3, map=lake(), render_mode="rgb_array", **SMALL)
    drones.reset(seed=8)
    rng = np.random.default_rng(1)
    for _ in range(5):
        drones.step({agent: int(rng.integers(0, 9)) for agent in drones.agents})
    frame = drones.render()
    scale = default_scale(16, 16)
    assert frame.shape == (16 * scale, 16 * scale, 3)
    positions = [tuple(p) for p in drones.task.positions]
    assert len(set(positions)) > 1  # the seed spreads the drones
    for k, cell in enumerate(positions):
        on_top = positions.index(cell)  # the lowest index on a shared cell
        assert colour_of(frame, *cell, scale) == DRONE_COLOURS[on_top], k
    np.testing.assert_array_equal(frame, drones.render())  # rendering changes nothing


def test_one_drone_frames_agree_between_the_single_and_multi_agent_envs():
    single = SpillMapEnv(map=lake(), render_mode="rgb_array", **SMALL)
    multi = parallel_env(1, map=lake(), render_mode="rgb_array", **SMALL)
    single.reset(seed=9)
    multi.reset(seed=9)
    for action in [3, 3, 4, 0, 8, 1, 2]:
        single.step(action)
        multi.step({"drone_0": action})
        np.testing.assert_array_equal(single.render(), multi.render())


def test_multi_agent_render_modes():
    assert SpillMapParallelEnv.metadata["render_modes"] == ["rgb_array"]
    assert SpillMapParallelEnv.metadata["render_fps"] > 0
    quiet = parallel_env(2, map=lake(), **SMALL)
    quiet.reset(seed=0)
    assert quiet.render() is None
    with pytest.raises(RuntimeError, match="before reset"):
        parallel_env(2, map=lake(), render_mode="rgb_array", **SMALL).render()
    for mode in ("human", "ansi"):
        with pytest.raises(ValueError, match=f"render_mode {mode!r} is not supported"):
            parallel_env(2, render_mode=mode)
    # The AEC form renders the same frame; a pickled env keeps its render mode.
    turns = aec_env(2, map=lake(), render_mode="rgb_array", **SMALL)
    turns.reset(seed=4)
    parallel = parallel_env(2, map=lake(), render_mode="rgb_array", **SMALL)
    restored = pickle.loads(pickle.dumps(parallel))
    restored.reset(seed=4)
    np.testing.assert_array_equal(turns.render(), restored.render())


def test_save_gif_stores_the_frames(tmp_path):
    image = pytest.importorskip("PIL.Image")
    frames = play(SpillMapEnv(map=lake(), render_mode="rgb_array", **SMALL), seed=6, steps=8)
    path = tmp_path / "episode.gif"
    save_gif(frames, path, fps=5)
    with image.open(path) as gif:
        assert gif.n_frames == len(frames)
        assert gif.info["duration"] == 200
        for k, frame in enumerate(frames):
            gif.seek(k)
            np.testing.assert_array_equal(np.asarray(gif.convert("RGB")), frame)


@pytest.mark.parametrize(
    ("frames", "match"),
    [
        ([], "at least one frame"),
        ([np.zeros((4, 4), np.uint8)], r"\(H, W, 3\) uint8"),
        ([np.zeros((4, 4, 3), np.float32)], r"\(H, W, 3\) uint8"),
        ([np.zeros((4, 4, 3), np.uint8), np.zeros((4, 6, 3), np.uint8)], "one shape"),
    ],
)
def test_save_gif_refuses_bad_frames(tmp_path, frames, match):
    with pytest.raises(ValueError, match=match):
        save_gif(frames, tmp_path / "bad.gif")
    assert not (tmp_path / "bad.gif").exists()


def test_record_video_writes_an_episode(tmp_path):
    pytest.importorskip("moviepy")
    imageio_ffmpeg = pytest.importorskip("imageio_ffmpeg")  # moviepy's own ffmpeg
    from gymnasium.wrappers import RecordVideo

    env = gym.make("kelvane/SpillMap-v0", render_mode="rgb_array", map=lake(), **SMALL)
    folder = tmp_path / "videos"
    env = RecordVideo(env, str(folder), episode_trigger=lambda episode: True, disable_logger=True)
    env.reset(seed=7)
    env.action_space.seed(0)
    steps = 0
    while True:
        *_, terminated, truncated, _ = env.step(env.action_space.sample())
        steps += 1
        if terminated or truncated:
            break
    env.close()
    videos = sorted(folder.glob("*.mp4"))
    assert len(videos) == 1
    # One frame after the reset and one per step, at the env's render_fps.
    frames, seconds = imageio_ffmpeg.count_frames_and_secs(str(videos[0]))
    assert frames == steps + 1
    assert seconds == pytest.approx((steps + 1) / SpillMapEnv.metadata["render_fps"])
    reader = imageio_ffmpeg.read_frames(str(videos[0]))
    assert next(reader)["size"] == (256, 256)  # (width, height) of the 16 x 16 map's frames
    reader.close()
