"""A step always returns, with bounded output, even when every spawn lands outside the map."""

import subprocess
import sys
import textwrap

import pytest

# Run in a child process: if the step never returned, the test would fail on the timeout
# instead of hanging the suite.
SCRIPT = textwrap.dedent(
    """
    import kelvane, numpy as np
    sim = kelvane.kelvane(np.ones((3, 3), np.int32), _dt={dt}, _gamma=1e6, _flow={flow},
                          _number_of_sources=1, _random_seed=1)
    sim.reset(_seed=0)
    for _ in range(3):
        sim.step()
    print("positions", sim.contamination_position.shape[1])
    """
)


@pytest.mark.parametrize(
    ("dt", "flow"),
    [
        pytest.param(1.0, 2.5e9, id="accumulator-too-large-to-fall"),
        pytest.param(1.0, 1e300, id="accumulator-infinite"),
        pytest.param(-1.0, -3.0, id="negative-dt-and-flow"),
    ],
)
def test_step_returns_when_every_spawn_lands_outside(dt, flow):
    done = subprocess.run(
        [sys.executable, "-c", SCRIPT.format(dt=dt, flow=flow)],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "positions 0"
    stops = [line for line in lines if "stopped emitting for this step" in line]
    summaries = [line for line in lines if line.endswith("more times in this step)")]
    assert len(stops) == 3  # one per step
    assert len(summaries) == 3
    # At most 100 outside-spawn lines per step, then one summary line.
    assert len(lines) <= 3 * (100 + 2) + 1
