"""``kelvane map``: maps from a box or an image, and bad input refused in one line."""

import json
import os
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
import pytest

typer_testing = pytest.importorskip("typer.testing")
Image = pytest.importorskip("PIL.Image")
pytest.importorskip("global_land_mask")

from kelvane_lab import _native  # noqa: E402
from kelvane_lab.cli.app import app  # noqa: E402
from kelvane_lab.maps import bundled_map_path, load_map  # noqa: E402
from kelvane_lab.maps.georef import georef_path, load_georef  # noqa: E402

# Rows 94-133, columns 100-159 of the bundled Saronic Gulf map: a box centred on 37.5 N, where
# its cells of 1/120 degree are square, along its cell edges.
LON_STEP = (1 / 120) / np.cos(np.radians(37.5))
GULF_BOX = [37.5 + 20 / 120, 37.5 - 20 / 120, 22.75 + 100 * LON_STEP, 22.75 + 160 * LON_STEP]


def kelvane(*args):
    result = typer_testing.CliRunner().invoke(app, ["map", *map(str, args)])
    assert result.exception is None or isinstance(result.exception, SystemExit), result.exception
    return result


@pytest.fixture
def coast_png(tmp_path):
    """A 4 x 6 picture: white sea in the west, black land in the east, a grey pixel."""
    pixels = np.zeros((4, 6), dtype=np.uint8)
    pixels[:, :3] = 255
    pixels[0, 3] = 200
    path = tmp_path / "coast.png"
    Image.fromarray(pixels).save(path)
    return path


EXPECTED_COAST = np.array([[1, 1, 1, 1, 0, 0]] + [[1, 1, 1, 0, 0, 0]] * 3)


def test_box_map_and_its_georef(tmp_path):
    out = tmp_path / "gulf.csv"
    result = kelvane("--box", *GULF_BOX, "--cell-size", f"{1 / 120!r}deg", out)
    assert result.exit_code == 0, result.output
    assert f"wrote {out}: 40 rows x 60 columns" in result.stdout
    expected = load_map(bundled_map_path("saronic_gulf"))[94:134, 100:160]
    np.testing.assert_array_equal(_native.read_map(str(out)), expected)
    georef = load_georef(out, shape=expected.shape)
    assert (georef.north, georef.west) == (GULF_BOX[0], GULF_BOX[2])
    assert georef.lon_step == pytest.approx(LON_STEP, rel=1e-12)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["gulf.csv", "gulf.georef.json"]


def test_box_map_with_km_cells_and_negative_coordinates(tmp_path):
    # The west coast of Portugal between Peniche and Nazare: the Atlantic in the west of the
    # box, land in the east.
    out = tmp_path / "portugal.csv"
    result = kelvane("--box", "40.0", "39.5", "-9.5", "-8.5", "--cell-size", "2km", out)
    assert result.exit_code == 0, result.output
    codes = np.asarray(_native.read_map(str(out)))
    georef = load_georef(out, shape=codes.shape)
    assert georef.lat_step == pytest.approx(2 / 111.195, rel=1e-4)
    assert codes.shape == (27, 42)
    assert codes[:, 0].all()  # 9.5 W is open sea
    assert not codes[:, -1].any()  # 8.5 W is inland


@pytest.mark.parametrize(
    ("options", "expected", "with_georef"),
    [
        ([], EXPECTED_COAST, False),
        (["--water", "black"], 1 - EXPECTED_COAST, False),
        (["--threshold", "201"], np.array([[1, 1, 1, 0, 0, 0]] * 4), False),
        (["--box", "10", "9", "-1", "2"], EXPECTED_COAST, True),
    ],
)
def test_image_map(tmp_path, coast_png, options, expected, with_georef):
    out = tmp_path / "coast.csv"
    result = kelvane("--image", coast_png, *options, out)
    assert result.exit_code == 0, result.output
    np.testing.assert_array_equal(_native.read_map(str(out)), expected)
    georef = load_georef(out, shape=expected.shape)
    if with_georef:
        assert json.loads((tmp_path / "coast.georef.json").read_text()) == {
            "crs": "EPSG:4326",
            "north": 10.0,
            "west": -1.0,
            "lat_step": 0.25,
            "lon_step": 0.5,
            "rows": 4,
            "cols": 6,
        }
        assert "wrote" in result.stdout.splitlines()[1]
    else:
        assert georef is None


def test_force_replaces_the_map_and_its_georef(tmp_path, coast_png):
    out = tmp_path / "coast.csv"
    assert kelvane("--image", coast_png, "--box", "10", "9", "-1", "2", out).exit_code == 0
    result = kelvane("--image", coast_png, "--water", "black", "--force", out)
    assert result.exit_code == 0, result.output
    np.testing.assert_array_equal(_native.read_map(str(out)), 1 - EXPECTED_COAST)
    assert load_georef(out) is None


def test_help_describes_both_sources():
    listed = typer_testing.CliRunner().invoke(app, ["--help"])
    assert "map " in listed.stdout
    result = kelvane("--help")
    assert result.exit_code == 0
    for option in ("--box", "--cell-size", "--image", "--threshold", "--water", "--force"):
        assert option in result.stdout


def test_console_script_refuses_in_one_line(tmp_path):
    image = tmp_path / "absent.png"
    result = subprocess.run(
        [str(Path(sys.executable).parent / "kelvane"), "map", "--image", image, tmp_path / "m.csv"],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert result.returncode == 2
    assert result.stderr == f"kelvane: error: image {str(image)!r} does not exist\n"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("args", "message", "code"),
    [
        (["--box", 40.5, 40.0, -4.0, -3.0, "--cell-size", "0.02"], "holds no water", 2),
        (["--box", 37.0, 38.0, 22.0, 23.0], "box north 37 must be greater than south 38", 2),
        (["--box", 38.0, 37.0, 23.0, 22.0], "box east 22 must be greater than west 23", 2),
        (["--box", 95.0, 37.0, 22.0, 23.0], "box north 95 is outside [-90, 90]", 2),
        (["--box", 38.0, 37.0, 22.0, 190.0], "box east 190 is outside [-180, 180]", 2),
        (["--box", *GULF_BOX, "--cell-size", "0"], "cell size must be positive", 2),
        (["--box", *GULF_BOX, "--cell-size", "-2km"], "cell size must be positive", 2),
        (["--box", *GULF_BOX, "--cell-size", "1mi"], "cell size '1mi' is not a number", 2),
        (["--box", 60.0, -60.0, -170.0, 170.0], "more than the limit of 4,000,000", 2),
        (["--box", *GULF_BOX, "--cell-size", "100km"], "the box is smaller than one cell", 2),
        (["--image", "{tmp}/absent.png"], "does not exist", 2),
        (["--image", "{tmp}/notes.png"], "is not an image file that Pillow can read", 2),
        (["--image", "{tmp}/black.png"], "holds no water: no white pixel", 2),
        (["--image", "{tmp}/huge.png"], "2,001 x 2,000 = 4,002,000 cells, more than the", 2),
        (["--image", "{tmp}/coast.png", "--threshold", "0"], "threshold must be between", 2),
        (["--image", "{tmp}/coast.png", "--cell-size", "1km"], "--cell-size applies to", 2),
        (["--image", "{tmp}/coast.png", "--box", 9, 10, 0, 1], "box north 9 must be", 2),
        ([], "give --box N S W E (land mask) or --image FILE", 2),
        (["--image", "{tmp}/coast.png", "{tmp}/taken.csv"], "taken.csv' exists (--force", 2),
        (["--image", "{tmp}/coast.png", "{tmp}/kept.csv"], "kept.georef.json' exists", 2),
        (["--image", "{tmp}/coast.png", "{tmp}/absent/m.csv"], "absent' does not exist", 2),
    ],
)
def test_bad_input_is_one_line_and_writes_nothing(tmp_path, coast_png, args, message, code):
    args = [str(a).format(tmp=tmp_path) for a in args]
    files = {
        "notes.png": lambda path: path.write_text("not a picture"),
        "black.png": lambda path: Image.fromarray(np.zeros((2, 2), np.uint8)).save(path),
        "huge.png": lambda path: Image.fromarray(np.full((2001, 2000), 255, np.uint8)).save(path),
        "taken.csv": lambda path: path.write_text("1,1\n"),
        "kept.georef.json": lambda path: path.write_text("{}"),
    }
    for name, write in files.items():
        if any(arg.startswith(str(tmp_path / name.partition(".")[0])) for arg in args):
            write(tmp_path / name)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    if not any(a.endswith(".csv") for a in args):
        args.append(str(tmp_path / "out.csv"))

    result = kelvane(*args)
    assert result.exit_code == code, result.output
    assert result.stdout == ""
    assert result.stderr.startswith("kelvane: error: ")
    assert message in result.stderr
    assert result.stderr.count("\n") == 1
    assert "Traceback" not in result.output
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def png_header(width, height):
    """The start of an 8-bit grey PNG of ``width`` x ``height`` pixels, up to its first (empty)
    data chunk: Pillow reads the size without decoding a pixel."""

    def chunk(kind, data):
        return (
            struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        )

    head = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", b"")


def save_image(pixels, **options):
    def write(path):
        frames = [Image.fromarray(np.asarray(p)) for p in pixels]
        frames[0].save(path, save_all=len(frames) > 1, append_images=frames[1:], **options)

    return write


# What a case puts in the output folder (``tmp``) before it runs: a name and how to make it.
MAKE = {
    "dir": lambda path: path.mkdir(),
    "fifo": os.mkfifo,
    "file": lambda path: path.write_text("1,1\n"),
    "notes": lambda path: path.write_text("not a picture"),
    "header": lambda path: path.write_bytes(png_header(3000, 3000)),
    "bomb": lambda path: path.write_bytes(png_header(20_000, 20_000)),
    "eps": lambda path: path.write_text("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n"),
    "grey16": save_image([np.array([[0, 40000], [65535, 100]], np.uint16)]),
    "frames": save_image([np.full((3, 3), v, np.uint8) for v in (0, 255)]),
    "globe": save_image([np.full((169, 169), 255, np.uint8)]),
    "png": save_image([np.full((4, 6), 255, np.uint8)], format="PNG"),
}
# The cell size whose 169 rows overran 90 S by rounding.
GLOBE_CELL = f"{180 / 169!r}"
COAST = ["--image", "{tmp}/coast.png"]
OUT = "{tmp}/out.csv"


@pytest.mark.parametrize(
    ("made", "args", "expected"),
    [
        # The numbers: finite and in range, the grid bounded before any array is made.
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "1e-300", OUT], "--cell-size 1e-300 deg is"),
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "1e-7", OUT], "finer than the finest cell"),
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "1e-9km", OUT], "than the finest cell"),
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "nan", OUT], "cell size 'nan' is not a"),
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "inf", OUT], "cell size 'inf' is not a"),
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "1e999", OUT], "positive and finite"),
        ({}, ["--box", 38, 37, 22, 23, "--cell-size", "-0.1", OUT], "must be positive"),
        (
            {},
            ["--box", 90, -90, -180, 180, "--cell-size", "1e-6", OUT],
            "the grid would be 180,000,000 x 360,000,000 = 6.48e+16 cells, more than the limit "
            "of 4,000,000; choose a larger --cell-size or a smaller --box",
        ),
        ({}, ["--box", "nan", 37, 22, 23, OUT], "--box north must be a finite number, got nan"),
        ({}, ["--box", 38, 37, "-inf", 23, OUT], "--box west must be a finite number, got -inf"),
        ({}, ["--box", 38, 37, 22, "1e308", OUT], "--box east 1e+308 is outside [-180, 180]"),
        ({}, ["--box", 37, 38, 22, 23, OUT], "--box north 37 must be greater than south 38"),
        ({}, ["--box", 38, 37, 170, -170, OUT], "(a box may not cross the 180th meridian)"),
        ({}, [*COAST, "--threshold", 256, OUT], "--threshold must be between 1 and 255"),
        ({}, [*COAST, "--threshold", 10**20, OUT], "1 and 255, got 100000000000000000000"),
        ({}, [*COAST, "--box", "1e-300", 0, 0, 1, OUT], "--box spreads the image's 4 x 6 pix"),
        # Grids over the whole globe whose steps overran it by rounding.
        ({}, ["--box", 90, -90, -180, 180, "--cell-size", GLOBE_CELL, OUT], (169, 338, True)),
        (
            {"globe.png": "globe"},
            ["--image", "{tmp}/globe.png", "--box", 90, -90, -180, 180, OUT],
            (169, 169, True),
        ),
        # Inputs: only regular files are read, in formats and depths that read right.
        ({"pipe.png": "fifo"}, ["--image", "{tmp}/pipe.png", OUT], "is a FIFO (named pipe), not"),
        ({"pics": "dir"}, ["--image", "{tmp}/pics", OUT], "it is a directory, not a regular"),
        ({}, ["--image", os.devnull, OUT], "it is a character device, not a regular file"),
        ({}, ["--image", "{tmp}/absent.png", OUT], "absent.png' does not exist"),
        ({"notes.png": "notes"}, ["--image", "{tmp}/notes.png", OUT], "not an image file that"),
        ({"x.eps": "eps"}, ["--image", "{tmp}/x.eps", OUT], "not an image file that Pillow can"),
        ({"big.png": "header"}, ["--image", "{tmp}/big.png", OUT], "9,000,000 cells, more than"),
        ({"bomb.png": "bomb"}, ["--image", "{tmp}/bomb.png", OUT], "more pixels than the limit"),
        ({"deep.png": "grey16"}, ["--image", "{tmp}/deep.png", OUT], "16-bit grey pixels (mode"),
        ({"anim.gif": "frames"}, ["--image", "{tmp}/anim.gif", OUT], "holds several frames"),
        # Outputs: only regular files are replaced, and only with --force.
        ({"out.csv": "dir"}, [*COAST, "--force", OUT], "out.csv' is a directory; a map and its"),
        (
            {"out.georef.json": "dir"},
            [*COAST, "--box", 10, 9, -1, 2, "--force", OUT],
            "out.georef.json' is a directory; a map and its georeference are written only as",
        ),
        ({"out.georef.json": "dir"}, [*COAST, "--force", OUT], "georef.json' is a directory"),
        ({"out.csv": "file", "out.georef.json": "dir"}, [*COAST, OUT], "json' is a directory"),
        ({"out.csv": "fifo"}, [*COAST, "--force", OUT], "out.csv' is a FIFO (named pipe)"),
        ({"out.csv": "file"}, [*COAST, OUT], "out.csv' exists (--force replaces it)"),
        ({}, [*COAST, "--force", "{tmp}/coast.png"], "coast.png' is the --image file itself"),
        (
            {"g.georef.json": "png"},
            ["--image", "{tmp}/g.georef.json", "--box", 10, 9, -1, 2, "--force", "{tmp}/g.csv"],
            "g.georef.json' is the --image file itself",
        ),
        ({}, [*COAST, "{tmp}/" + "m" * 243 + ".csv"], (4, 6, False)),
        ({}, [*COAST, "{tmp}/" + "m" * 250 + ".csv"], ".georef.json' cannot be used: File name"),
        ({"out.csv": "file"}, [*COAST, "--force", OUT], (4, 6, False)),
        ({"out.georef.json": "file"}, [*COAST, "--force", OUT], (4, 6, False)),
        ({}, [*COAST, "{tmp}"], "{tmp}' is a directory; a map"),
        ({}, [*COAST, ""], "'.' names a directory, not a map file"),
        ({}, [*COAST, "{tmp}/absent/out.csv"], "directory '{tmp}/absent' does not exist"),
        ({"plain": "file"}, [*COAST, "{tmp}/plain/out.csv"], "plain' is not a directory, so"),
        ({}, [*COAST, "--box", 10, 9, -1, 2, OUT], (4, 6, True)),
    ],
)
def test_hostile_arguments_end_in_a_map_or_one_line(tmp_path, coast_png, made, args, expected):
    """Each case either writes the map (and georeference) asked for or ends with exit code 2, one
    error line and the folder as it was: no temporary file, no map without its georeference."""
    for name, kind in made.items():
        MAKE[kind](tmp_path / name)
    args = [str(a).format(tmp=tmp_path) for a in args]
    before = sorted(os.listdir(tmp_path))  # hidden files included

    if "fifo" in made.values():
        # Opening a FIFO waits for the other end: in a process of its own, a regression that
        # opens one fails at the timeout instead of hanging the tests.
        done = subprocess.run(
            [sys.executable, "-m", "kelvane_lab.cli", "map", *args],
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        )
        code, stdout, stderr = done.returncode, done.stdout, done.stderr
    else:
        result = kelvane(*args)
        code, stdout, stderr = result.exit_code, result.stdout, result.stderr

    if isinstance(expected, str):
        assert (code, stdout) == (2, ""), stderr
        assert stderr.startswith("kelvane: error: "), stderr
        assert stderr.count("\n") == 1, stderr
        assert expected.format(tmp=tmp_path) in stderr
        assert "Traceback" not in stderr
        assert sorted(os.listdir(tmp_path)) == before
        return
    rows, cols, with_georef = expected
    out = Path(args[-1])
    assert code == 0, stderr
    assert stdout.startswith(f"wrote {out}: {rows} rows x {cols} columns")
    written = {out.name, georef_path(out).name} if with_georef else {out.name}
    assert set(os.listdir(tmp_path)) == (set(before) - {georef_path(out).name}) | written
    codes = np.asarray(_native.read_map(str(out)))
    assert codes.shape == (rows, cols)
    georef = load_georef(out, shape=codes.shape)
    assert (georef is not None) == with_georef
    if with_georef:
        assert -90 <= georef.south < georef.north <= 90
        assert georef.east - georef.west <= 360
