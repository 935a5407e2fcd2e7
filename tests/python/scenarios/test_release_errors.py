"""Bad releases given to `kelvane run` and `kelvane ensemble`: one `kelvane: error:` line naming
the file or the setting, a non-zero exit code and nothing written."""

import json

import pytest
from kelvane_lab.cli.app import app
from typer.testing import CliRunner

from .release_support import COL, MAP, ROW, START, feature, lonlat, rectangle

# Rows 0..219, columns 0..279; the north-western corner of the map is land.
LAND = rectangle(0, 0, 2, 2)
WATER = rectangle(ROW, COL, ROW + 1, COL + 1)
POINT = ",".join(repr(v) for v in lonlat(ROW + 0.5, COL + 0.5))


def collection(*features, **extra):
    return json.dumps({"type": "FeatureCollection", **extra, "features": list(features)})


# Files written for the cases, by name: their text.
FILES = {
    "garbled.geojson": "{ this is not JSON",
    "garbled.gml": "<gml:FeatureCollection> cut short",
    "empty.geojson": collection(),
    "unknown_crs.geojson": collection(
        feature(WATER), crs={"type": "name", "properties": {"name": "EPSG:999999"}}
    ),
    "land.geojson": collection(feature(LAND)),
    "off_map.geojson": collection(
        feature({"type": "Polygon", "coordinates": [[[10, 10], [11, 10], [11, 11], [10, 10]]]})
    ),
    "late.geojson": collection(feature(WATER, time="2026-03-02T00:00", count=5)),
    "backwards.geojson": collection(
        feature(WATER, start="2026-03-01T02:00", end="2026-03-01T01:00", count=5)
    ),
    "bad_time.geojson": collection(feature(WATER, time="yesterday", count=5)),
    "no_crs.shp": None,  # a shapefile without its .prj, written below
}

CASES = [
    # (release arguments, the message's expected part)
    (["--release", "FILE:missing.geojson"], "--release file '"),
    (["--release", "FILE:garbled.geojson"], "cannot be read as GeoJSON, shapefile, KML or GML"),
    (["--release", "FILE:garbled.gml"], "garbled.gml': cannot be read as GML"),
    (["--release", "FILE:empty.geojson"], "empty.geojson': holds no features"),
    (["--release", "FILE:unknown_crs.geojson"], "states a CRS that is not known: 'EPSG:999999'"),
    (["--release", "FILE:no_crs.shp"], "no_crs.shp': states no CRS"),
    (["--release", "FILE:land.geojson", "--release-count", "5"], "lies entirely on land"),
    (["--release", "FILE:off_map.geojson", "--release-count", "5"], "lies off the map"),
    (["--release", "FILE:late.geojson"], "its start 2026-03-02T00:00:00 lies outside the run"),
    (
        ["--release", "FILE:backwards.geojson"],
        "its end 2026-03-01T01:00:00 is not after its start 2026-03-01T02:00:00",
    ),
    (["--release", "FILE:bad_time.geojson"], "its start 'yesterday' is no time in ISO 8601"),
    (
        ["--release", POINT, "--release-count", "5", "--release-start", "2026-02-28T23:00"],
        "--release-start 2026-02-28T23:00 lies outside the run (--start 2026-03-01T00:00",
    ),
    (
        [
            *("--release", POINT),
            *("--release-start", "2026-03-01T02:00"),
            *("--release-end", "2026-03-01T01:00"),
        ],
        "--release-end 2026-03-01T01:00 is not after its start 2026-03-01T02:00",
    ),
    (
        ["--release", POINT, "--release-end", "2026-03-01T09:00"],
        "--release-end 2026-03-01T09:00 lies after the run's end (--start and --duration)",
    ),
    (["--release", POINT], "is released at an instant: give --release-count"),
    (["--release", "24.2,north"], "--release '24.2,north' is neither LON,LAT nor a geometry"),
    (["--release", "24.2,95", "--release-count", "5"], "is no longitude and latitude"),
    (["--release", POINT, "--release-count", "0"], "--release-count must be at least 1"),
    (["--release", POINT, "--release-snap", "2 miles"], "--release-snap not a distance"),
    (["--release", POINT, "--source", "72,141"], "--release and --source are both given"),
    (["--release-count", "5", "--source", "72,141"], "--release-count applies to --release"),
    (["--source", "35.95,-5.55"], "use --release LON,LAT"),
]


@pytest.fixture
def files(tmp_path):
    import numpy as np
    import pyogrio
    import shapely

    folder = tmp_path / "files"
    folder.mkdir()
    for name, text in FILES.items():
        if text is not None:
            (folder / name).write_text(text)
    with pytest.warns(UserWarning, match="'crs' was not provided"):
        pyogrio.raw.write(
            str(folder / "no_crs.shp"),
            np.array([shapely.to_wkb(shapely.geometry.shape(WATER))], dtype=object),
            [],
            [],
            driver="ESRI Shapefile",
            geometry_type="Polygon",
        )
    return folder


@pytest.mark.parametrize("command", ["run", "ensemble"])
@pytest.mark.parametrize(("args", "message"), CASES)
def test_a_bad_release_gives_one_line_and_writes_nothing(
    still, files, tmp_path, command, args, message
):
    out = tmp_path / "result"
    argv = [a.replace("FILE:", f"{files}/") for a in args]
    if command == "ensemble":
        argv += ["--members", "2", "--workers", "1"]
    before = sorted(p.name for p in files.iterdir())
    window = ["--start", START, "--duration", "4h", "--step", "30min"]
    result = CliRunner().invoke(
        app, [command, str(MAP), "--currents", still, *window, *argv, "--out", str(out)]
    )
    assert result.exit_code != 0
    assert result.exception is None or isinstance(result.exception, SystemExit)
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert not out.exists()
    # Reading a file writes nothing beside it either (GDAL's GML schema files aside).
    assert sorted(p.name for p in files.iterdir()) == before
