"""The coast pack: crops of real coastlines, each one connected sea, whose test maps lie on other
coasts than the training maps; envs draw a map of their split from the reset seed."""

import hashlib

import numpy as np
import pytest
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.envs.levels import CoastMaps, coast_regions
from scipy import ndimage

# No test map's corner lies within this many km of a training map's corner: more than the
# 60 km a crop spans, so no coastline is in both splits.
APART_KM = 200.0


def test_the_splits_come_from_different_regions_far_apart():
    train, test = coast_regions("train"), coast_regions("test")
    assert len(train) > 1000
    assert len(test) > 400
    assert not set(train) & set(test)
    from kelvane_lab.envs.levels import _coast_pack

    pack = _coast_pack()
    a = np.radians(pack["train_corner"])[:, None, :]
    b = np.radians(pack["test_corner"])[None, :, :]
    # Haversine distance between every training and every test corner.
    h = (
        np.sin((b[..., 0] - a[..., 0]) / 2) ** 2
        + np.cos(a[..., 0]) * np.cos(b[..., 0]) * np.sin((b[..., 1] - a[..., 1]) / 2) ** 2
    )
    distance = 2 * 6371.0 * np.arcsin(np.sqrt(h))
    assert distance.min() > APART_KM


@pytest.mark.parametrize("split", ["train", "test"])
def test_every_map_is_one_sea_with_a_coast(split):
    maps = CoastMaps(split=split).maps()
    digests = set()
    for codes in maps:
        assert codes.shape == (64, 64)
        assert codes.dtype == np.int32
        assert set(np.unique(codes)) == {0, 1}
        _, seas = ndimage.label(codes == 1)
        assert seas == 1
        assert 0.1 <= (codes == 0).mean() <= 0.65
        digests.add(hashlib.sha256(codes.tobytes()).hexdigest())
    assert len(digests) == len(maps)


def test_the_splits_share_no_map():
    def digests(split):
        return {hashlib.sha256(m.tobytes()).hexdigest() for m in CoastMaps(split=split).maps()}

    assert not digests("train") & digests("test")


def test_an_episode_plays_the_map_its_seed_draws_from_its_split():
    maps = CoastMaps(split="test", num_levels=5)
    env = SpillMapEnv(map=maps, max_episode_steps=5)
    expected = maps.maps()
    seen = set()
    for seed in range(40):
        env.reset(seed=seed)
        index = env.task.map_index
        np.testing.assert_array_equal(env.task.map_codes, expected[index])
        seen.add(index)
    assert seen == set(range(5))


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"split": "validation"}, ValueError, "split must be one of"),
        ({"num_levels": 0}, ValueError, "num_levels must lie in 1.."),
        ({"num_levels": 10**6}, ValueError, "num_levels must lie in 1.."),
        ({"num_levels": "3"}, TypeError, "num_levels must be an int"),
    ],
)
def test_bad_coast_sets_are_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        CoastMaps(**arguments)
