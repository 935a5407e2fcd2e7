"""An oil spill from releases: the amount's particles split over the releases by their shares,
each particle's oil entering the sea with it at its release's time, the mass budget exact; and
what an oil spill's releases refuse."""

import numpy as np
import pytest
from kelvane_lab.scenarios import ScenarioError, run

from .release_support import COL, MAP, ROW, START, feature, present, rectangle, write_features

OIL = {"oil": "GENERIC LIGHT CRUDE", "amount": "10t", "particles": 200, "wind_speed": 5.0}


def spilled(currents, **settings):
    base = {"start": START, "duration": "4h", "step": "30min", "diffusivity": 0.0, "every": 1}
    return run(MAP, currents=currents, **{**base, **OIL, **settings})


def test_the_amount_splits_by_the_releases_shares_and_enters_at_their_times(still, tmp_path):
    path = write_features(
        tmp_path / "slicks.geojson",
        feature(rectangle(ROW, COL, ROW + 2, COL + 2), share=3),
        feature(
            rectangle(ROW + 4, COL + 8, ROW + 5, COL + 9),
            start="2026-03-01T01:00",
            end="2026-03-01T02:00",
        ),
    )
    ds = spilled(still, release=[path])
    counts = [present(ds, k)[0].size for k in range(ds.sizes["step"])]
    # Three quarters at the start, the last quarter over the hour from 01:00.
    assert counts == [150, 150, 175, 200, 200, 200, 200, 200, 200]
    released = ds["oil_released"].values
    np.testing.assert_allclose(released, np.array(counts) * 10_000.0 / 200)
    parts = sum(
        ds[f"oil_{part}"].values
        for part in ("afloat", "evaporated", "dispersed", "stranded", "left_map")
    )
    np.testing.assert_allclose(parts, released, rtol=1e-9)
    assert "oil_release_seconds" not in ds.attrs


@pytest.mark.parametrize(
    ("settings", "properties", "message"),
    [
        ({"release_count": 5}, {}, "release_count does not apply to an oil spill"),
        ({}, {"count": 5}, "gives a count or a rate, but an oil spill's releases split"),
        ({"release_duration": "1h"}, {}, "release_duration is for a spill from sources"),
        ({"particles": 1}, {}, "particles is 1, fewer than the 2 releases"),
        ({}, {"share": 0}, "share must be a finite number above 0"),
    ],
)
def test_an_oil_spills_releases_refuse(still, tmp_path, settings, properties, message):
    path = write_features(
        tmp_path / "slicks.geojson",
        feature(rectangle(ROW, COL, ROW + 1, COL + 1), **properties),
        feature(rectangle(ROW + 4, COL + 8, ROW + 5, COL + 9)),
    )
    with pytest.raises(ScenarioError, match=message):
        spilled(still, release=[path], **settings)
