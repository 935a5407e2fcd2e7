"""What the page shows, read from screenshots at a desktop's and a phone's width: land and water
in their colours where the spill never went, the spill's cells coloured, and the map within the
window's width."""

import numpy as np
import pytest

from .report_support import (
    COLOUR_TOLERANCE,
    DESKTOP,
    PHONE,
    cell_points,
    map_codes,
    near,
    open_report,
    page_colours,
    pixels_at,
    quiet_cell,
    require_browser,
    screenshot,
    set_checkbox,
    spill_cells,
    wait_until,
)

require_browser()

from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

CASES = pytest.mark.parametrize(
    ("kind", "size"),
    [
        ("run", DESKTOP),
        ("ensemble", DESKTOP),
        ("run", PHONE),
        ("ensemble", PHONE),
    ],
    ids=["run-desktop", "ensemble-desktop", "run-phone", "ensemble-phone"],
)


def show_spill(driver, kind):
    """A run's last frame with its density alone; an ensemble's probability of any arrival."""
    if kind == "run":
        slider = driver.find_element("id", "frame")
        slider.send_keys(Keys.END)
        last = int(slider.get_attribute("max"))
        wait_until(driver, lambda d: int(slider.get_attribute("value")) == last, "End failed")
        for layer in ("show-currents", "show-wind", "show-particles"):
            set_checkbox(driver, layer, False)
        set_checkbox(driver, "show-density", True)
    else:
        layer = Select(driver.find_element("id", "layer"))
        if layer.first_selected_option.get_attribute("value") != "probability_any":
            before = driver.execute_script("return window.kelvaneReport.drawn")
            layer.select_by_value("probability_any")
            wait_until(
                driver,
                lambda d: d.execute_script("return window.kelvaneReport.drawn") > before,
                "choosing probability_any did not redraw",
            )


@CASES
def test_screenshot_shows_land_water_and_the_spill(browser, window, request, kind, size):
    folder = request.getfixturevalue(f"{kind}_dir")
    window(*size)
    open_report(browser, folder)
    touched, coloured = spill_cells(folder, kind)
    codes = map_codes()
    land_cell, water_cell = quiet_cell(codes, 0, touched), quiet_cell(codes, 1, touched)
    land, water = page_colours(browser)
    assert max(abs(a - b) for a, b in zip(land, water, strict=True)) > 3 * COLOUR_TOLERANCE

    show_spill(browser, kind)
    spill = list(zip(*np.nonzero(coloured), strict=True))
    assert spill, "the spill coloured no cell"
    points = cell_points(browser, [land_cell, water_cell, *spill])
    pixels, ratio = screenshot(browser)
    samples = pixels_at(pixels, ratio, points)

    assert near(samples[0], land), f"land cell {land_cell}: {samples[0]} is not {land}"
    assert near(samples[1], water), f"water cell {water_cell}: {samples[1]} is not {water}"
    plain = [near(pixel, land) or near(pixel, water) for pixel in samples[2:]]
    assert sum(plain) <= len(spill) / 2, f"{sum(plain)} of {len(spill)} spill cells look plain"
    distinct = np.unique(pixels.reshape(-1, 3), axis=0)
    assert len(distinct) >= 16


@CASES
def test_map_fits_the_window_width(browser, window, request, kind, size):
    window(*size)
    open_report(browser, request.getfixturevalue(f"{kind}_dir"))
    left, right, width, inner, scroll = browser.execute_script(
        """
        const rect = document.getElementById("map").getBoundingClientRect();
        return [rect.left, rect.right, rect.width, window.innerWidth,
                document.documentElement.scrollWidth];
        """
    )
    assert inner == size[0]
    assert 0 < width <= inner
    assert left >= 0
    assert right <= inner + 0.5
    assert scroll <= inner + 1, "the page scrolls sideways"
