"""Helpers of the report page tests: opening report.html in headless Chromium, reading its
canvas and taking its pixels, and choosing map cells that no spill ever reaches.

Nothing here imports Selenium at import time: the test modules skip themselves first when it or
Chromium is missing (require_browser).
"""

import io
import json
import re
from pathlib import Path

import numpy as np
import pytest

CHROMIUM = Path("/usr/bin/chromium")
CHROMEDRIVER = Path("/usr/bin/chromedriver")
# Window sizes in CSS pixels: a desktop's, and a phone's held upright.
DESKTOP = (1280, 1000)
PHONE = (390, 844)
CHROMIUM_ARGUMENTS = [
    "--headless=new",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    f"--window-size={DESKTOP[0]},{DESKTOP[1]}",
    "--allow-file-access-from-files",
]
# How long the page may take to decode its data and draw, and to answer an action.
READY_WAIT = 20
ACTION_WAIT = 10
# Largest difference, in any of red, green and blue, between a screenshot pixel and the colour
# the page says it paints there.
COLOUR_TOLERANCE = 12
# The spill's source in every output these tests make, and the bundled map it is on.
SOURCE = (64, 84)
MAP_NAME = "saronic_gulf"
# The small map of the folders that tests damage or fill with hostile text, and its source.
BAY_SHAPE = (12, 16)
BAY_SOURCE = (6, 8)
# Sanitizer runtimes that scripts/sanitize.sh preloads into the interpreter, and their
# settings: the browser and its driver must not inherit them.
PRELOADED = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
# The run and the ensemble the pages are made for.
RUN_STEPS, RUN_EVERY = 60, 5
ENSEMBLE_STEPS, ENSEMBLE_MEMBERS = 40, 6
# The commands that make the folders, less --out and --report.
COMMANDS = {
    "run": [
        *("run", MAP_NAME, "--source", f"{SOURCE[0]},{SOURCE[1]}", "--steps", RUN_STEPS),
        *("--every", RUN_EVERY, "--animation", "none"),
    ],
    "ensemble": [
        *("ensemble", MAP_NAME, "--source", f"{SOURCE[0]},{SOURCE[1]}"),
        *("--steps", ENSEMBLE_STEPS, "-n", ENSEMBLE_MEMBERS, "--workers", 1),
        *("--kw-range", "0.3,0.7"),
    ],
}


def kelvane(*args):
    from kelvane_lab.cli.app import app
    from typer.testing import CliRunner

    result = CliRunner().invoke(app, [str(arg) for arg in args])
    assert result.exit_code == 0, f"kelvane {' '.join(map(str, args))}:\n{result.output}"
    assert result.exception is None, result.exception
    return result


def make_output(tmp_path_factory, kind, report_command=False):
    """A folder made by `kelvane run` or `kelvane ensemble`, with report.html written by their
    --report or, with report_command, afterwards by `kelvane report`."""
    folder = tmp_path_factory.mktemp(kind) / "out"
    page = folder / "report.html"
    if report_command:
        kelvane(*COMMANDS[kind], "--out", folder)
        assert not page.exists(), "report.html written without --report"
        kelvane("report", folder)
    else:
        kelvane(*COMMANDS[kind], "--out", folder, "--report")
    assert page.is_file(), f"no report.html in {folder}"
    return folder


def make_bay_output(base, kind):
    """A run or an ensemble folder as kelvane writes it, without a page, in base/kind, on a
    small georeferenced bay (land along its west side)."""
    from kelvane_lab.maps.georef import Georef
    from kelvane_lab.maps.mapmaking import write_map

    codes = np.ones(BAY_SHAPE, dtype=np.int32)
    codes[:, :3] = 0
    georef = Georef(north=37.8, west=23.3, lat_step=0.01, lon_step=0.01, rows=12, cols=16)
    bay = write_map(Path(base) / f"{kind}-bay.csv", codes, georef)
    command = {
        "run": ["run", bay, "--steps", 10, "--every", 5, "--animation", "none"],
        "ensemble": ["ensemble", bay, "--steps", 10, "-n", 2, "--workers", 1],
    }[kind]
    folder = Path(base) / kind
    kelvane(*command, "--source", f"{BAY_SOURCE[0]},{BAY_SOURCE[1]}", "--out", folder)
    assert not (folder / "report.html").exists()
    return folder


class BayOutputs(dict):
    """{"run": folder, "ensemble": folder} of make_bay_output, each made when first asked for."""

    def __init__(self, base):
        super().__init__()
        self.base = base

    def __missing__(self, kind):
        self[kind] = make_bay_output(self.base, kind)
        return self[kind]


def refused(folder, message):
    """Runs `kelvane report folder` and checks that it fails in one line holding message, with
    no traceback and nothing written into the folder."""
    from kelvane_lab.cli.app import app
    from typer.testing import CliRunner

    before = sorted(p.name for p in Path(folder).iterdir())
    result = CliRunner().invoke(app, ["report", str(folder)])
    assert result.exception is None or isinstance(result.exception, SystemExit), result.exception
    assert result.exit_code == 2, result.output
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert "Traceback" not in result.output
    # Nothing written: no page, no temporary file.
    assert sorted(p.name for p in Path(folder).iterdir()) == before


def require_browser():
    """Skips the calling test module when Selenium, Pillow, the kelvane command's extras or
    Debian's chromium and chromium-driver are missing (scripts/test.sh installs them all)."""
    for module in ("selenium", "PIL", "typer", "xarray"):
        pytest.importorskip(module)
    for program in (CHROMIUM, CHROMEDRIVER):
        if not program.exists():
            pytest.skip(f"{program} is not installed", allow_module_level=True)


def wait_until(driver, condition, message, timeout=ACTION_WAIT):
    """Waits until condition(driver) is truthy and returns its value; fails with message."""
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.support.ui import WebDriverWait

    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.05).until(condition)
    except TimeoutException:
        pytest.fail(f"{message} (waited {timeout} s)")


def open_report(driver, folder):
    """Loads folder/report.html and waits until the page says it has drawn. The browser's
    console and network logs are emptied first, so that afterwards they hold this load only."""
    driver.get_log("browser")
    driver.get_log("performance")
    driver.get((Path(folder) / "report.html").as_uri())
    wait_until(
        driver,
        lambda d: d.execute_script("return document.body && document.body.dataset.ready") == "1",
        "report.html never set data-ready to 1 on its body",
        READY_WAIT,
    )


def drawn(driver):
    return driver.execute_script("return window.kelvaneReport.drawn")


def canvas_image(driver):
    return driver.execute_script("return document.getElementById('map').toDataURL()")


def redraw_after(driver, action, what):
    """Runs action() and waits until the page has redrawn its map since; returns the canvas."""
    before = drawn(driver)
    action()
    wait_until(driver, lambda d: drawn(d) > before, f"{what}: the map was not redrawn")
    return canvas_image(driver)


def set_checkbox(driver, element_id, checked):
    """Clicks the checkbox element_id unless it already is as wanted (waiting for the redraw)."""
    box = driver.find_element("id", element_id)
    if box.is_selected() != checked:
        redraw_after(driver, box.click, f"clicking #{element_id}")
    assert box.is_selected() == checked


def requested_urls(driver):
    """URLs of the requests the page made since the log was last read."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def hex_colour(text):
    assert re.fullmatch(r"#[0-9a-fA-F]{6}", text), f"not a #rrggbb colour: {text!r}"
    return tuple(int(text[i : i + 2], 16) for i in (1, 3, 5))


def near(pixel, colour, tolerance=COLOUR_TOLERANCE):
    return all(abs(int(a) - int(b)) <= tolerance for a, b in zip(pixel[:3], colour, strict=True))


def page_colours(driver):
    """The colours the page paints land and water in."""
    colours = driver.execute_script("return window.kelvaneReport.colours")
    return hex_colour(colours["land"]), hex_colour(colours["water"])


def screenshot(driver):
    """The viewport as an RGB array of device pixels, and the device pixels per CSS pixel."""
    from PIL import Image

    with Image.open(io.BytesIO(driver.get_screenshot_as_png())) as image:
        pixels = np.asarray(image.convert("RGB"))
    return pixels, driver.execute_script("return window.devicePixelRatio")


def cell_points(driver, cells):
    """Viewport CSS pixel coordinates (x, y) of the centres of the given (row, col) cells, after
    scrolling the map into view."""
    points = driver.execute_script(
        """
        document.getElementById("map").scrollIntoView();
        return arguments[0].map(([r, c]) => {
            const p = window.kelvaneReport.cellToPage(r, c);
            return [p.x, p.y];
        });
        """,
        [[int(r), int(c)] for r, c in cells],
    )
    return [tuple(point) for point in points]


def pixels_at(pixels, ratio, points):
    """Screenshot pixels at the given viewport CSS points."""
    height, width = pixels.shape[:2]
    found = []
    for x, y in points:
        px, py = int(x * ratio), int(y * ratio)
        assert 0 <= px < width, f"({x}, {y}) is outside the viewport"
        assert 0 <= py < height, f"({x}, {y}) is outside the viewport"
        found.append(pixels[py, px])
    return found


def _window_any(mask, radius):
    """True where any cell within radius (a square window) of it is True."""
    padded = np.pad(mask, radius, constant_values=False)
    side = 2 * radius + 1
    return np.lib.stride_tricks.sliding_window_view(padded, (side, side)).any(axis=(2, 3))


def quiet_cell(codes, code, touched, margin=2, clearance=10, away=40, border=15):
    """A cell of the given code whose neighbours within margin all share it, at least clearance
    cells from any touched cell, away cells from the source and border cells from the map's
    edges (where a page may put a legend): the one nearest the map's centre."""
    rows, cols = codes.shape
    r, c = np.indices(codes.shape)
    fits = ~_window_any(codes != code, margin) & ~_window_any(touched, clearance)
    fits &= np.hypot(r - SOURCE[0], c - SOURCE[1]) >= away
    fits &= (r >= border) & (r < rows - border) & (c >= border) & (c < cols - border)
    assert fits.any(), f"no cell of code {code} fits"
    distance = np.where(fits, np.hypot(r - rows / 2, c - cols / 2), np.inf)
    return tuple(int(i) for i in np.unravel_index(np.argmin(distance), codes.shape))


def map_codes():
    """Cell codes of the bundled map the outputs are made on: 1 water, 0 land."""
    from kelvane_lab.maps import bundled_map_path, load_map

    return np.asarray(load_map(bundled_map_path(MAP_NAME)))


def spill_cells(folder, kind):
    """Masks of the cells the spill touched anywhere (a run: a particle at any snapshot; an
    ensemble: reached by any member) and of the cells the page colours for the spill (a run's
    last snapshot with density; an ensemble's cells whose probability_any is above zero)."""
    import xarray as xr

    name = "run.nc" if kind == "run" else "ensemble.nc"
    with xr.open_dataset(Path(folder) / name) as data:
        if kind == "run":
            counts = data["particle_count"].values
            touched = (counts > 0).any(axis=0) | (data["density"].values > 0).any(axis=0)
            coloured = data["density"].values[-1] > 0
        else:
            touched = data["members_reached"].values > 0
            coloured = data["probability_any"].values > 0
    return touched, coloured
