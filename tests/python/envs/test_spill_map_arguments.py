"""Arguments of SpillMap-v0: maps given as None, a file or an array; bad constructor arguments,
options, seeds and actions refused with clear errors."""

import numpy as np
import pytest
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.maps import DEFAULT_MAP, bundled_map_path, load_map


def test_bundled_map_is_the_documented_cut_of_the_saronic_gulf():
    rows = [
        [int(v) for v in line.strip().rstrip(",").split(",")]
        for line in bundled_map_path("saronic_gulf").read_text().splitlines()
        if line.strip()
    ]
    expected = np.array(rows, dtype=np.int32)[40:104, 76:140]
    codes = load_map(None)
    assert codes.dtype == np.int32
    np.testing.assert_array_equal(codes, expected)
    assert 0.3 < (codes == 1).mean() < 0.9  # both water and land


def test_a_map_file_or_array_gives_the_same_env(tmp_path):
    codes = np.ones((20, 24), dtype=np.int64)
    codes[5:9, 3:12] = 0
    codes[15, :] = 3
    path = tmp_path / "lake.csv"
    # The simulator's format: ';' separators, one grid row per line.
    path.write_text("".join(";".join(str(v) for v in row) + "\n" for row in codes))
    np.testing.assert_array_equal(load_map(path), codes)
    from_file = SpillMapEnv(map=str(path), view_radius=3)
    from_array = SpillMapEnv(map=codes, view_radius=3)
    for env in (from_file, from_array):
        env.reset(seed=2)
    for action in [1, 2, 3, 0, 5, 5, 7]:
        a = from_file.step(action)
        b = from_array.step(action)
        np.testing.assert_array_equal(a[0], b[0])
        assert a[1:] == b[1:]
    assert load_map(None) is not load_map(DEFAULT_MAP)


def test_a_list_of_maps_is_drawn_from_per_episode():
    lake = np.ones((20, 20), dtype=np.int32)
    lake[:, :3] = 0  # land along the west
    island = np.ones((16, 30), dtype=np.int32)
    island[6:10, 12:18] = 0
    maps = [lake, None, island]
    view = 64  # the window covers any of the maps from any cell
    env = SpillMapEnv(map=maps, view_radius=view)
    shapes = {(20, 20), (64, 64), (16, 30)}
    seen = set()
    for seed in range(30):
        obs, _ = env.reset(seed=seed)
        codes = load_map(maps[env.task.map_index])
        seen.add(codes.shape)
        # The land channel shows the episode's map around the drone.
        row, col = env.task.positions[0]
        top, left = view - row, view - col
        window = obs[0, top : top + codes.shape[0], left : left + codes.shape[1]]
        np.testing.assert_array_equal(window, (codes != 1).astype(np.float32))
    assert seen == shapes


@pytest.mark.parametrize(
    ("kwargs", "error", "match"),
    [
        ({"render_mode": "human"}, ValueError, "render_mode 'human' is not supported"),
        ({"render_mode": "ansi"}, ValueError, "render_mode 'ansi' is not supported"),
        ({"n_agents": 2}, TypeError, "one drone"),
        ({"viewradius": 3}, TypeError, r"SpillMapEnv\.__init__\(\) got an unexpected keyword"),
        # Python's own words, which wrappers (TorchRL's frameskip probe) look for.
        ({"frameskip": 4}, TypeError, "got an unexpected keyword argument 'frameskip'"),
        ({"view_radius": 0}, ValueError, "view_radius must be >= 1"),
        ({"coverage_goal": 1.5}, ValueError, r"coverage_goal must be in \(0, 1\]"),
        ({"team_weight": -0.1}, ValueError, "team_weight"),
        ({"view_radius": 2.5}, TypeError, "'view_radius' must be int, got 2.5"),
        ({"triangular": "yes"}, TypeError, "'triangular' must be bool"),
        ({"map": "no/such/map.csv"}, FileNotFoundError, "map file not found"),
        ({"map": np.zeros((4, 4), dtype=np.int32)}, ValueError, "no water cell"),
        ({"map": np.ones(5, dtype=np.int32)}, ValueError, "must be 2-D"),
        ({"map": np.ones((4, 4))}, TypeError, "must hold integers"),
        ({"map": np.full((3, 3), 2**40)}, ValueError, "32-bit"),
        ({"map": np.ones((0, 4), dtype=np.int32)}, ValueError, "no cells"),
        ({"map": []}, ValueError, "must not be an empty list"),
        ({"map": [None, np.zeros((3, 3), dtype=np.int32)]}, ValueError, "map 1 has no water"),
    ],
)
def test_bad_constructor_arguments(kwargs, error, match):
    with pytest.raises(error, match=match):
        SpillMapEnv(**kwargs)


@pytest.mark.parametrize(
    ("options", "error", "match"),
    [
        ({"num_sources": 0}, ValueError, "'num_sources' must be >= 1"),
        ({"num_sources": 1.0}, TypeError, "'num_sources' must be an int"),
        ({"start_distance": -1}, ValueError, "'start_distance' must be >= 0"),
        ({"start_distance": True}, TypeError, "'start_distance' must be an int"),
        ({"wind_strength": -0.5}, ValueError, "'wind_strength' must be finite and >= 0"),
        ({"wind_strength": float("nan")}, ValueError, "'wind_strength'"),
        ({"wind_strength": "strong"}, TypeError, "'wind_strength' must be a number"),
        ({"sources": 2}, ValueError, r"unknown reset options \['sources'\]"),
        ([("num_sources", 2)], TypeError, "options must be a dict"),
    ],
)
def test_bad_reset_options_leave_the_episode_alone(options, error, match):
    env = SpillMapEnv(view_radius=3)
    env.reset(seed=4)
    with pytest.raises(error, match=match):
        env.reset(seed=9, options=options)
    # The failed reset changed nothing: the episode goes on as in an env that never saw it.
    reference = SpillMapEnv(view_radius=3)
    reference.reset(seed=4)
    np.testing.assert_array_equal(env.step(3)[0], reference.step(3)[0])


def test_good_options_shape_the_episode():
    env = SpillMapEnv(view_radius=3, start_distance=20)
    env.reset(seed=1, options={"num_sources": 3, "start_distance": 0, "wind_strength": 0.0})
    task = env.task
    assert task.config.num_sources == 1  # the config keeps its value
    obs, *_ = env.step(0)
    # Wind strength 0: both wind channels hold (0 + 1) / 2.
    np.testing.assert_array_equal(obs[5:7], 0.5)


@pytest.mark.parametrize("seed", [-1, 2**32, 1.5, "3", True])
def test_bad_seeds(seed):
    env = SpillMapEnv()
    with pytest.raises(ValueError, match="seed must be an int"):
        env.reset(seed=seed)


@pytest.mark.parametrize("action", [9, -1, 1.0, "1", np.array([1, 2]), None])
def test_bad_actions(action):
    env = SpillMapEnv()
    env.reset(seed=0)
    with pytest.raises(ValueError, match=r"action must be an int in 0\.\.8"):
        env.step(action)


def test_step_before_reset():
    with pytest.raises(RuntimeError, match="before the first reset"):
        SpillMapEnv().step(0)
