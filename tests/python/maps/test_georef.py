"""Georeference files beside maps: round trip, malformed files refused, the bundled map's."""

import json
import math
from pathlib import Path

import numpy as np
import pytest
from kelvane_lab.maps import bundled_map_path, load_map
from kelvane_lab.maps.georef import Georef, georef_path, load_georef, write_georef

REPOSITORY = Path(__file__).resolve().parents[3]

GOOD = {
    "crs": "EPSG:4326",
    "north": 38.45,
    "west": 22.75,
    "lat_step": 0.25,
    "lon_step": 0.5,
    "rows": 4,
    "cols": 6,
}


def write_json(tmp_path, data, name="lake.csv"):
    map_path = tmp_path / name
    georef_path(map_path).write_text(
        data if isinstance(data, str) else json.dumps(data), encoding="utf-8"
    )
    return map_path


@pytest.mark.parametrize(
    ("map_name", "expected"),
    [
        ("x/name.csv", "x/name.georef.json"),
        ("x/name", "x/name.georef.json"),
        ("x/a.b.txt", "x/a.b.georef.json"),
    ],
)
def test_georef_path_replaces_the_suffix(map_name, expected):
    assert georef_path(map_name) == Path(expected)


def test_round_trip_keeps_every_field(tmp_path):
    georef = Georef(north=-10.5, west=170.0, lat_step=1 / 120, lon_step=0.0105, rows=3, cols=9)
    written = write_georef(tmp_path / "m.csv", georef)
    assert written == tmp_path / "m.georef.json"
    assert set(json.loads(written.read_text())) == set(GOOD)
    assert load_georef(tmp_path / "m.csv") == georef
    assert load_georef(tmp_path / "m.csv", shape=(3, 9)) == georef


def test_no_file_beside_the_map_is_none(tmp_path):
    assert load_georef(tmp_path / "absent.csv") is None


def test_edges_and_cell_centres():
    georef = Georef(north=10.0, west=-5.0, lat_step=0.5, lon_step=0.25, rows=4, cols=3)
    assert georef.south == 8.0
    assert georef.east == -4.25
    np.testing.assert_array_equal(georef.latitudes(), [9.75, 9.25, 8.75, 8.25])
    np.testing.assert_array_equal(georef.longitudes(), [-4.875, -4.625, -4.375])
    assert georef.latitudes().dtype == np.float64


@pytest.mark.parametrize(
    ("change", "message"),
    [
        ({"north": None}, "missing key(s) north"),
        ({"rows": None, "cols": None}, "missing key(s) rows, cols"),
        ({"crs": ""}, "crs must be a non-empty string"),
        ({"north": "38"}, "north must be a number"),
        ({"west": True}, "west must be a number"),
        ({"lat_step": float("nan")}, "lat_step must be finite"),
        ({"lon_step": float("inf")}, "lon_step must be finite"),
        ({"lat_step": 0}, "lat_step must be positive"),
        ({"lon_step": -0.1}, "lon_step must be positive"),
        ({"rows": 0}, "rows must be a positive integer"),
        ({"cols": 2.5}, "cols must be a positive integer"),
        ({"north": 91.0}, "lie outside [-90, 90]"),
        ({"north": -89.5}, "lie outside [-90, 90]"),  # south edge at -90.5
        ({"west": -181.0}, "west -181.0 lies outside [-180, 180]"),
        ({"lon_step": 61.0}, "degrees of longitude"),
    ],
)
def test_malformed_file_is_refused_naming_the_fault(tmp_path, change, message):
    data = {key: value for key, value in {**GOOD, **change}.items() if value is not None}
    # json.dumps writes NaN and Infinity, which json.loads reads back.
    map_path = write_json(tmp_path, data)
    with pytest.raises(ValueError, match=r"^georeference '.*lake\.georef\.json'") as info:
        load_georef(map_path)
    assert message in str(info.value)
    assert "\n" not in str(info.value)


@pytest.mark.parametrize("text", ["{", "[1, 2]", "", "\xff"])
def test_file_that_is_not_a_json_object_is_refused(tmp_path, text):
    map_path = tmp_path / "lake.csv"
    georef_path(map_path).write_bytes(text.encode("latin-1"))
    with pytest.raises(ValueError, match=r"^georeference '.*lake\.georef\.json'"):
        load_georef(map_path)


def test_shape_that_differs_from_the_map_is_refused(tmp_path):
    map_path = write_json(tmp_path, GOOD)
    with pytest.raises(ValueError, match="is for a 4 x 6 grid, but the map is 6 x 4"):
        load_georef(map_path, shape=(6, 4))


def test_writing_a_bad_georef_is_refused_and_writes_nothing(tmp_path):
    georef = Georef(north=10.0, west=0.0, lat_step=-1.0, lon_step=1.0, rows=2, cols=2)
    with pytest.raises(ValueError, match="lat_step must be positive"):
        write_georef(tmp_path / "m.csv", georef)
    assert not georef_path(tmp_path / "m.csv").exists()


def test_bundled_saronic_gulf_map_and_georef():
    path = bundled_map_path("saronic_gulf")
    assert bundled_map_path("saronic_gulf.csv") == path
    codes = load_map(path)
    assert codes.shape == (220, 280)
    source = REPOSITORY / "python" / "kelvane_lab" / "maps" / "saronic_gulf.csv"
    assert path.read_bytes() == source.read_bytes()

    georef = load_georef(path, shape=codes.shape)
    assert georef.crs == "EPSG:4326"
    # demo/make_map.py samples cell (r, c) of this map at
    #   latitude 38.45 - (r + 0.5) / 120, longitude 22.75 + (c + 0.5) * (1 / 120) / cos(37.5 deg)
    rows, cols = np.arange(220), np.arange(280)
    np.testing.assert_allclose(georef.latitudes(), 38.45 - (rows + 0.5) / 120, rtol=0, atol=1e-12)
    lon_step = (1 / 120) / math.cos(math.radians(37.5))
    np.testing.assert_allclose(
        georef.longitudes(), 22.75 + (cols + 0.5) * lon_step, rtol=0, atol=1e-12
    )
    assert georef.south == pytest.approx(36.61666666, abs=1e-6)
    assert georef.east == pytest.approx(25.6911023, abs=1e-6)


@pytest.mark.parametrize("name", ["atlantis", "../maps/saronic_gulf", ""])
def test_unknown_bundled_map_is_refused(name):
    with pytest.raises(ValueError, match=r"no bundled map named .*; bundled maps: saronic_gulf"):
        bundled_map_path(name)
