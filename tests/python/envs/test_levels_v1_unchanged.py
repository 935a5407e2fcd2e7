"""The levels' version 1 stays what it was when version 2 came: the observations, rewards, flags
and coverages of a fixed action pattern on each level and split hash to the digests recorded
before the v2 switches existed in the task."""

import hashlib

import gymnasium as gym
import kelvane_lab.envs  # noqa: F401  (registers the levels)
import numpy as np
import pytest

DIGESTS = {
    ("Easy", "train"): "2fe9e281889cea74156eb9a3ed68c983cc5844c2c78283337fa2f4c76fbb8223",
    ("Easy", "test"): "582b695b1e451cf4ec07ac4109d0a131dcd380955e4c521b46bc8ab3a5c69140",
    ("Medium", "train"): "a40e32cbb74563c8d520a193f83aac9a097d4d19969f1eac9516ee4c2cfc5afa",
    ("Medium", "test"): "659d59a8c0bd0fd7c60961b13cf86032277dda5b10ae5fb39ad751d735c8894c",
    ("Hard", "train"): "72248e608e05b687ed599ac11b209bbecd701f6062b3ad0f4afb431817903b48",
    ("Hard", "test"): "c53db2b3da473827e4eeb843cae302ecf3f5474169874f7e2a787741c0f59029",
    ("Coast", "train"): "f69cda37809582866db1c923de02ab04d51c45a25f97598c472b25085c9030c0",
    ("Coast", "test"): "9a4056d876c71c41bdc068f7d0f8c23265510cf0f5f90a53ee71129f5855efa3",
}


@pytest.mark.parametrize(("name", "split"), list(DIGESTS))
def test_a_v1_level_plays_as_before(name, split):
    env = gym.make(f"kelvane/SpillMap-{name}-v1", split=split)
    digest = hashlib.sha256()
    observation, info = env.reset(seed=7)
    digest.update(observation.tobytes())
    for t in range(250):  # past Easy's 200-step limit: a reset included
        observation, reward, terminated, truncated, info = env.step((t * 5 // 3) % 9)
        digest.update(observation.tobytes())
        digest.update(np.float32(reward).tobytes())
        digest.update(bytes([terminated, truncated]))
        digest.update(np.float64(info["coverage"]).tobytes())
        if terminated or truncated:
            observation, info = env.reset()
            digest.update(observation.tobytes())
    assert digest.hexdigest() == DIGESTS[(name, split)]
