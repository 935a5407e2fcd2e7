"""Comparing a vector env's results with SyncVectorEnv's."""

import numpy as np


def assert_same(ours, theirs, where):
    """Equal values of equal types; arrays bit for bit with the same dtype and shape."""
    if isinstance(theirs, dict):
        assert isinstance(ours, dict), where
        assert sorted(ours) == sorted(theirs), where
        for key in theirs:
            assert_same(ours[key], theirs[key], f"{where}[{key!r}]")
    elif isinstance(theirs, np.ndarray) and theirs.dtype == object:
        assert isinstance(ours, np.ndarray), where
        assert ours.dtype == object, where
        assert ours.shape == theirs.shape, where
        for k, (a, b) in enumerate(zip(ours, theirs, strict=True)):
            if b is None:
                assert a is None, f"{where}[{k}]"
            else:
                assert_same(a, b, f"{where}[{k}]")
    else:
        assert isinstance(ours, np.ndarray), where
        assert isinstance(theirs, np.ndarray), where
        assert (ours.dtype, ours.shape) == (theirs.dtype, theirs.shape), where
        assert ours.tobytes() == theirs.tobytes(), where
