"""The report of an ensemble on forcing gives the coastal cells' median arrival in hours after
the first release and in UTC, and the first-arrival layer's legend in hours; that of an ensemble
in steps keeps its steps. The clock starts at the first release where the releases start after
the run, and counts back from it on a backward run."""

import numpy as np
import pytest
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.report.payload import read_payload

from .report_clock_support import START, make_forced_ensemble


@pytest.fixture(scope="module")
def forced_dir(tmp_path_factory):
    return make_forced_ensemble(tmp_path_factory.mktemp("forced"))


def test_coast_table_gives_median_arrival_in_hours_and_utc(forced_dir):
    ensemble = read_payload(forced_dir)["ensemble"]
    assert ensemble["clock"] == {"release": "2024-07-01 00:00 UTC", "hours": 6.0, "backward": False}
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


def _source_lonlat():
    """The longitude and latitude of cell (64, 84)'s centre on the Saronic map."""
    georef = load_georef(bundled_map_path("saronic_gulf"))
    return float(georef.longitudes()[84]), float(georef.latitudes()[64])


@pytest.mark.parametrize(
    ("extra", "start", "release", "hours", "sign"),
    [
        # Released from 02:00: the hours count from 02:00, the UTC times from step 0 on.
        (("--release-start", "2024-07-01T02:00"), START, "2024-07-01 02:00 UTC", 4.0, 1),
        # Backward from 06:00: the hours count back from 06:00, the UTC times too.
        (("--backward",), "2024-07-01T06:00", "2024-07-01 06:00 UTC", 6.0, -1),
    ],
    ids=["late-release", "backward"],
)
def test_the_clock_counts_from_the_first_release(tmp_path, extra, start, release, hours, sign):
    lon, lat = _source_lonlat()
    folder = make_forced_ensemble(
        tmp_path, "--release", f"{lon!r},{lat!r}", "--release-count", "50", *extra, start=start
    )
    ensemble = read_payload(folder)["ensemble"]
    assert ensemble["clock"] == {"release": release, "hours": hours, "backward": sign < 0}
    coast = [entry for entry in ensemble["coast"] if entry["arrival_utc"] is not None]
    assert coast
    first = np.datetime64(start)
    for entry in coast:
        # The UTC time of the median arrival's step, whatever the release's.
        utc = np.datetime64(entry["arrival_utc"].removesuffix(" UTC"))
        step = np.timedelta64(round(entry["arrival_median"] * 600), "s")
        assert abs(utc - (first + sign * step)) <= np.timedelta64(1, "s")
        assert 0 <= entry["arrival_hours"] <= hours
