"""The report of an ensemble on forcing gives the coastal cells' median arrival in hours after
the first release and in UTC, and the first-arrival layer's legend in hours; that of an ensemble
in steps keeps its steps."""

import numpy as np
import pytest
from kelvane_lab.report.payload import read_payload

from .report_clock_support import START, make_forced_ensemble


@pytest.fixture(scope="module")
def forced_dir(tmp_path_factory):
    return make_forced_ensemble(tmp_path_factory.mktemp("forced"))


def test_coast_table_gives_median_arrival_in_hours_and_utc(forced_dir):
    ensemble = read_payload(forced_dir)["ensemble"]
    assert ensemble["clock"] == {"release": "2024-07-01 00:00 UTC", "hours": 6.0}
    coast = ensemble["coast"]
    assert len(coast) >= 2
    release = np.datetime64(START)
    for entry in coast:
        # 10 min steps: the hours are the steps over six, the UTC time the release plus them.
        assert entry["arrival_hours"] == pytest.approx(entry["arrival_median"] / 6, abs=1e-4)
        utc = np.datetime64(entry["arrival_utc"].removesuffix(" UTC"))
        assert utc == release + np.timedelta64(round(entry["arrival_median"] * 600), "s")
        assert 0 <= entry["arrival_hours"] <= 6


def test_ensemble_in_steps_has_no_clock(bay_dirs):
    ensemble = read_payload(bay_dirs["ensemble"])["ensemble"]
    assert "clock" not in ensemble
    assert all("arrival_utc" not in entry for entry in ensemble["coast"])
