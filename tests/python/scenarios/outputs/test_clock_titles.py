"""The pictures of a run or an ensemble on forcing say their times in UTC with the hours since
the release (final.png, the animation's frames, the ensemble's maps and the arrival map's colour
bar); those of a run on the simulator's own fields keep counting steps."""

import matplotlib.text
import pytest
from kelvane_lab.scenarios import ensemble, run
from kelvane_lab.scenarios.outputs.clock import hours_text, utc_text
from kelvane_lab.scenarios.outputs.plotting import draw_ensemble, draw_final_state, write_animation

from .strait_support import settings, write_strait


@pytest.fixture(scope="module")
def strait(tmp_path_factory):
    return write_strait(tmp_path_factory.mktemp("strait"))


@pytest.fixture
def said(monkeypatch):
    """Every text the pictures set (titles, colour-bar labels, frame titles), in order."""
    texts = []
    original = matplotlib.text.Text.set_text

    def record(self, text):
        texts.append(str(text))
        return original(self, text)

    monkeypatch.setattr(matplotlib.text.Text, "set_text", record)
    return texts


def titles(texts):
    return [text for text in texts if text.startswith(("Strait:", "Small"))]


def test_final_state_and_frames_are_titled_in_utc_with_hours_since_release(strait, said, tmp_path):
    path, currents = strait
    ds = run(path, every=3, **settings(currents, duration="1h"))
    draw_final_state(ds, tmp_path / "final.png")
    assert titles(said) == [
        "Strait: spill at 2024-07-01 01:00 UTC, 1 h after release, 1 particles in flight"
    ]
    said.clear()
    assert write_animation(ds, tmp_path / "animation.gif") == 3
    assert titles(said) == [
        "Strait: 2024-07-01 00:00 UTC, 0 h after release, 1 particles",
        "Strait: 2024-07-01 00:30 UTC, 30 min after release, 1 particles",
        "Strait: 2024-07-01 01:00 UTC, 1 h after release, 1 particles",
    ]
    assert not [text for text in said if "steps" in text]


def test_ensemble_maps_say_their_window_and_arrival_in_hours(strait, said, tmp_path):
    path, currents = strait
    ds = ensemble(path, members=2, workers=1, **settings(currents, duration="2h"))
    draw_ensemble(ds, tmp_path)
    shown = titles(said)
    assert shown.count("Strait: 2 members, from 2024-07-01 00:00 UTC for 2 h") == 3
    assert "Strait: coast reached, 2 members, from 2024-07-01 00:00 UTC for 2 h" in shown
    assert "median first arrival, hours after the first release (members reaching the cell)" in said
    assert not [text for text in said if "step" in text]


def test_pictures_of_runs_in_steps_keep_their_steps(small_map_file, said, tmp_path):
    ds = run(small_map_file, steps=4, every=2, sources=[(8, 12)])
    draw_final_state(ds, tmp_path / "final.png")
    write_animation(ds, tmp_path / "animation.gif")
    assert [text for text in said if text.startswith("Small: spill")] == [
        f"Small: spill after 4 steps, {int(ds['particles'].values[-1])} particles in flight"
    ]
    assert [text.split(",")[0] for text in said if text.startswith("Small: step")] == [
        "Small: step 0",
        "Small: step 2",
        "Small: step 4",
    ]
    ens = ensemble(small_map_file, members=2, steps=4, workers=1, sources=[(8, 12)])
    draw_ensemble(ens, tmp_path)
    assert "Small: 2 members, 4 steps" in said
    assert "median first-arrival step (members reaching the cell)" in said


@pytest.mark.parametrize(
    ("hours", "text"),
    [(0, "0 h"), (0.5, "30 min"), (12, "12 h"), (1 + 1 / 6, "1 h 10 min"), (1 / 240, "15 s")],
)
def test_hours_since_release_read_as_hours_and_minutes(hours, text):
    import numpy as np

    assert hours_text(np.timedelta64(round(hours * 3600), "s")) == text


def test_utc_times_read_to_the_minute_or_the_second():
    import numpy as np

    assert utc_text(np.datetime64("2024-07-01T12:00")) == "2024-07-01 12:00 UTC"
    assert utc_text(np.datetime64("2024-07-01T12:00:30")) == "2024-07-01 12:00:30 UTC"
