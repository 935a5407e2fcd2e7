"""Map building: boxes sampled from the land mask, images, and the files written for them."""

import math
import os
import runpy
import sys
from pathlib import Path

import kelvane
import numpy as np
import pytest
from kelvane_lab import _native
from kelvane_lab.maps import bundled_map_path, load_map
from kelvane_lab.maps.georef import Georef, georef_path, georef_to_json, load_georef
from kelvane_lab.maps.mapmaking import (
    KM_PER_DEGREE,
    CellSize,
    MapError,
    box_georef,
    check_outputs,
    grid_from_box,
    grid_from_image,
    image_georef,
    write_map,
)

Image = pytest.importorskip("PIL.Image")
pytest.importorskip("global_land_mask")

REPOSITORY = Path(__file__).resolve().parents[3]


def read_back(path):
    """The cell codes of a map file as the simulator's own reader sees them, after a simulator
    has been built from it and stepped."""
    codes = np.asarray(_native.read_map(str(path)))
    sim = kelvane.kelvane(str(path), _number_of_sources=1, _random_seed=1)
    source = np.argwhere(codes == 1)[:1].T.astype(np.int32)  # 2 x 1: row, column
    sim.reset(_seed=1, _source_points_pos=source)
    sim.step()
    assert sim.density.shape == codes.shape
    return codes


@pytest.mark.parametrize(
    ("text", "value", "unit"),
    [("0.01", 0.01, "deg"), ("0.5deg", 0.5, "deg"), ("1km", 1.0, "km"), (" 2.5 km ", 2.5, "km")],
)
def test_cell_size_is_read_in_degrees_or_km(text, value, unit):
    assert CellSize.parse(text) == CellSize(value, unit)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("0", "must be positive"),
        ("-1km", "must be positive"),
        ("1e999", "must be positive and finite"),
        ("abc", "is not a number"),
        ("1 mile", "is not a number"),
        ("", "is not a number"),
    ],
)
def test_bad_cell_size_is_refused(text, message):
    with pytest.raises(MapError, match=message):
        CellSize.parse(text)


def test_box_grid_has_square_cells_at_the_centre_latitude():
    georef = box_georef(61.0, 59.0, 4.0, 8.0, CellSize(2.0, "km"))
    assert georef.lat_step == pytest.approx(2.0 / KM_PER_DEGREE)
    # 2 km wide at 60 degrees north, where a degree of longitude is half as long.
    assert georef.lon_step == pytest.approx(2 * georef.lat_step)
    assert (georef.north, georef.west) == (61.0, 4.0)
    assert georef.rows == math.floor(2.0 / georef.lat_step)
    assert georef.cols == math.floor(4.0 / georef.lon_step)
    # The grid fits inside the box, short of it by less than a cell.
    assert 59.0 <= georef.south < 59.0 + georef.lat_step
    assert 8.0 - georef.lon_step < georef.east <= 8.0


def test_box_of_whole_cells_is_not_cut_short_by_rounding():
    georef = box_georef(38.45, 38.45 - 1.8, 22.0, 23.0, CellSize(1 / 120))
    assert georef.rows == 216


def test_box_matching_the_bundled_grid_gives_the_bundled_cells(tmp_path):
    # A box centred on 37.5 N, where the bundled map's cells are square, along its own cell
    # edges: rows 94-133 and columns 100-159 of the bundled map.
    bundled = load_georef(bundled_map_path("saronic_gulf"))
    north, south = 37.5 + 20 / 120, 37.5 - 20 / 120
    west = bundled.west + 100 * bundled.lon_step
    east = west + 60 * bundled.lon_step
    grid, georef = grid_from_box(north, south, west, east, CellSize(1 / 120))
    assert georef.lon_step == pytest.approx(bundled.lon_step, rel=1e-12)
    assert grid.shape == (40, 60)
    expected = load_map(bundled_map_path("saronic_gulf"))[94:134, 100:160]
    np.testing.assert_array_equal(grid, expected)
    assert 0 < grid.sum() < grid.size  # both land and water

    path = write_map(tmp_path / "gulf.csv", grid, georef)
    np.testing.assert_array_equal(read_back(path), expected)
    assert load_georef(path, shape=grid.shape) == georef


def test_box_with_no_water_is_refused():
    box = (40.5, 40.0, -4.0, -3.0)  # central Spain
    cells = box_georef(*box, CellSize(1 / 60))
    assert cells.rows * cells.cols > 1000
    with pytest.raises(MapError, match=f"holds no water: all {cells.rows * cells.cols:,} cells"):
        grid_from_box(*box, CellSize(1 / 60))


@pytest.mark.parametrize(
    ("box", "message"),
    [
        ((37.0, 38.0, 22.0, 23.0), "box north 37 must be greater than south 38"),
        ((38.0, 37.0, 23.0, 22.0), "box east 22 must be greater than west 23"),
        ((38.0, 38.0, 22.0, 23.0), "box north 38 must be greater than south 38"),
        ((95.0, 37.0, 22.0, 23.0), r"box north 95 is outside \[-90, 90\]"),
        ((38.0, -91.0, 22.0, 23.0), r"box south -91 is outside \[-90, 90\]"),
        ((38.0, 37.0, 170.0, 190.0), r"box east 190 is outside \[-180, 180\]"),
        ((38.0, 37.0, math.nan, 23.0), "box west must be a finite number"),
        ((38.0, 37.995, 22.0, 23.0), "the box is smaller than one cell"),
        ((60.0, -60.0, -170.0, 170.0), "more than the limit of 4,000,000"),
    ],
)
def test_bad_box_is_refused_before_the_mask_is_read(box, message):
    with pytest.raises(MapError, match=message):
        box_georef(*box, CellSize(1.0, "km"))


@pytest.fixture
def png(tmp_path):
    """Writes a PNG from an array of grey levels (or RGBA) and returns its path."""

    def write(pixels, name="coast.png"):
        path = tmp_path / name
        Image.fromarray(np.asarray(pixels, dtype=np.uint8)).save(path)
        return path

    return write


GREY = np.array(
    [
        [255, 255, 0, 0],
        [255, 128, 127, 0],
        [255, 255, 255, 0],
    ]
)


@pytest.mark.parametrize(
    ("threshold", "water", "expected"),
    [
        (128, "white", [[1, 1, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0]]),
        (128, "black", [[0, 0, 1, 1], [0, 0, 1, 1], [0, 0, 0, 1]]),
        (127, "white", [[1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 0]]),
        (200, "white", [[1, 1, 0, 0], [1, 0, 0, 0], [1, 1, 1, 0]]),
    ],
)
def test_image_pixels_become_cells(png, threshold, water, expected):
    grid = grid_from_image(png(GREY), threshold=threshold, water=water)
    assert grid.dtype == np.int32
    np.testing.assert_array_equal(grid, expected)


def test_colour_and_transparent_images_are_read_by_grey_level(png):
    rgba = np.zeros((2, 2, 4), dtype=np.uint8)
    rgba[0, :, :3] = 255  # white, opaque
    rgba[1, 0] = [255, 255, 255, 0]  # white, transparent
    rgba[1, 1] = [200, 0, 0, 255]  # dark red
    np.testing.assert_array_equal(grid_from_image(png(rgba)), [[1, 1], [1, 0]])


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda d: d / "absent.png", "does not exist"),
        (lambda d: d, "cannot be read"),
        (lambda d: write_bytes(d / "text.png", b"not a picture"), "not an image file that Pillow"),
        (lambda d: write_bytes(d / "cut.png", PNG_HEAD), "cannot be read"),
    ],
)
def test_unreadable_image_is_refused(tmp_path, make, message):
    with pytest.raises(MapError, match=message):
        grid_from_image(make(tmp_path))


PNG_HEAD = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x00\x00\x00"


def write_bytes(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize(
    ("pixels", "options", "message"),
    [
        (np.zeros((3, 3)), {}, "holds no water: no white pixel"),
        (np.full((3, 3), 255), {"water": "black"}, "holds no water: no black pixel"),
        (np.zeros((3, 3)), {"threshold": 0}, "threshold must be between 1 and 255"),
        (np.zeros((3, 3)), {"water": "blue"}, "water must be 'white' or 'black'"),
    ],
)
def test_bad_image_map_is_refused(png, pixels, options, message):
    with pytest.raises(MapError, match=message):
        grid_from_image(png(pixels), **options)


def test_image_over_a_box_divides_the_box(png):
    grid = grid_from_image(png(GREY))
    georef = image_georef(grid, 10.0, 9.0, -2.0, 2.0)
    assert georef == Georef(north=10.0, west=-2.0, lat_step=1 / 3, lon_step=1.0, rows=3, cols=4)
    with pytest.raises(MapError, match="box north 9 must be greater than south 10"):
        image_georef(grid, 9.0, 10.0, -2.0, 2.0)


@pytest.mark.parametrize(
    "grid",
    [
        np.array([[1, 0, 1], [0, 1, 0]]),
        np.array([[1], [0], [1]]),  # one column: the reader needs a delimiter after a value
        np.array([[0, 1, 1, 1]]),
        np.array([[1]]),
    ],
)
def test_written_map_reads_back_in_the_simulator(tmp_path, grid):
    path = write_map(tmp_path / "m.csv", grid)
    np.testing.assert_array_equal(read_back(path), grid)
    assert not georef_path(path).exists()


def test_existing_map_or_georef_is_kept_without_force(tmp_path):
    georef = Georef(north=1.0, west=0.0, lat_step=0.5, lon_step=0.5, rows=2, cols=2)
    path = write_map(tmp_path / "m.csv", np.ones((2, 2)), georef)
    before = (path.read_bytes(), georef_path(path).read_bytes())
    with pytest.raises(FileExistsError, match=r"m\.csv' exists"):
        write_map(path, np.zeros((2, 2)))
    path.unlink()
    with pytest.raises(FileExistsError, match=r"m\.georef\.json' exists"):
        write_map(path, np.zeros((2, 2)))
    assert georef_path(path).read_bytes() == before[1]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.georef.json"]


def test_force_replaces_the_map_and_drops_a_stale_georef(tmp_path):
    georef = Georef(north=1.0, west=0.0, lat_step=0.5, lon_step=0.5, rows=2, cols=2)
    path = write_map(tmp_path / "m.csv", np.ones((2, 2)), georef)
    write_map(path, np.array([[1, 0, 1]]), force=True)
    np.testing.assert_array_equal(read_back(path), [[1, 0, 1]])
    # The old georeference described a 2 x 2 grid: it must not be read with the new map.
    assert load_georef(path) is None
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.csv"]


def test_failed_write_leaves_no_file(tmp_path):
    bad = Georef(north=1.0, west=0.0, lat_step=-0.5, lon_step=0.5, rows=2, cols=2)
    with pytest.raises(ValueError, match="lat_step must be positive"):
        write_map(tmp_path / "m.csv", np.ones((2, 2)), bad)
    with pytest.raises(MapError, match="georeference is for a 2 x 2 grid"):
        write_map(tmp_path / "m.csv", np.ones((3, 2)), bad)
    with pytest.raises(FileNotFoundError, match="does not exist"):
        write_map(tmp_path / "absent" / "m.csv", np.ones((2, 2)))
    assert list(tmp_path.iterdir()) == []


def test_demo_script_regenerates_the_bundled_map_and_georef(tmp_path, monkeypatch):
    make_map = runpy.run_path(str(REPOSITORY / "demo" / "make_map.py"))
    out = tmp_path / "maps" / "saronic_gulf.csv"
    monkeypatch.setattr(sys, "argv", ["make_map.py", "--output", str(out)])
    make_map["main"]()
    bundled = bundled_map_path("saronic_gulf")
    for name in ("saronic_gulf.csv", "saronic_gulf.georef.json"):
        assert (out.parent / name).read_bytes() == (bundled.parent / name).read_bytes(), name
        source = REPOSITORY / "python" / "kelvane_lab" / "maps" / name
        assert (out.parent / name).read_bytes() == source.read_bytes(), name


def test_write_failing_midway_keeps_the_old_files_and_leaves_no_temporary(tmp_path, monkeypatch):
    old = Georef(north=1.0, west=0.0, lat_step=0.5, lon_step=0.5, rows=2, cols=2)
    path = write_map(tmp_path / "m.csv", np.ones((2, 2)), old)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    write_text = Path.write_text

    def disk_full_for_maps(self, data, *args, **kwargs):
        if data.startswith("1,0,1"):
            write_text(self, data[:3], *args, **kwargs)
            raise OSError(28, "No space left on device")
        return write_text(self, data, *args, **kwargs)

    monkeypatch.setattr(Path, "write_text", disk_full_for_maps)
    new = Georef(north=1.0, west=0.0, lat_step=0.5, lon_step=1 / 3, rows=2, cols=3)
    with pytest.raises(OSError, match="No space left"):
        write_map(path, np.array([[1, 0, 1], [0, 1, 0]]), new, force=True)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


@pytest.mark.parametrize("taken", ["m.csv", "m.georef.json"])
@pytest.mark.parametrize("make", [Path.mkdir, os.mkfifo], ids=["directory", "fifo"])
def test_outputs_that_are_not_regular_files_are_refused_even_with_force(tmp_path, taken, make):
    make(tmp_path / taken)
    before = sorted(os.listdir(tmp_path))
    georef = Georef(north=1.0, west=0.0, lat_step=0.5, lon_step=0.5, rows=2, cols=2)
    with pytest.raises(MapError, match=f"{taken}' is a (directory|FIFO)"):
        write_map(tmp_path / "m.csv", np.ones((2, 2)), georef, force=True)
    assert sorted(os.listdir(tmp_path)) == before


def test_map_that_cannot_be_renamed_into_place_leaves_no_georef(tmp_path, monkeypatch):
    replace = os.replace

    def refuse_maps(source, target):
        if str(target).endswith(".csv"):
            raise OSError(5, "Input/output error")
        replace(source, target)

    monkeypatch.setattr(os, "replace", refuse_maps)
    georef = Georef(north=1.0, west=0.0, lat_step=0.5, lon_step=0.5, rows=2, cols=2)
    with pytest.raises(OSError, match="Input/output error"):
        write_map(tmp_path / "m.csv", np.ones((2, 2)), georef)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda d: d / "globe.csv", None),
        (lambda d: Path("."), "names a directory"),
        (lambda d: d / "absent" / "m.csv", "does not exist"),
    ],
)
def test_check_outputs_before_the_work(tmp_path, make, message):
    path = make(tmp_path)
    if message is None:
        assert check_outputs(path) == tmp_path / "globe.georef.json"
    else:
        with pytest.raises((MapError, FileNotFoundError), match=message):
            check_outputs(path)


@pytest.mark.parametrize("rows", [169, 1381])
def test_grids_over_the_whole_globe_stay_on_it(rows):
    # 169 or 1381 steps of 180/rows degrees overran 90 S in their last bit.
    for georef in (
        box_georef(90.0, -90.0, -180.0, 180.0, CellSize(180 / rows)),
        image_georef(np.ones((rows, 1255)), 90.0, -90.0, -180.0, 180.0),
    ):
        assert georef.south >= -90
        assert georef.east - georef.west <= 360
        assert georef.lat_step == pytest.approx(180 / rows, rel=1e-15)
        georef_to_json(georef)  # loads back
