"""A run's page: the frame slider and its keyboard, play and pause, and the layer toggles."""

import re
import time

import pytest

from .report_support import (
    RUN_EVERY,
    RUN_STEPS,
    canvas_image,
    drawn,
    open_report,
    redraw_after,
    require_browser,
    set_checkbox,
    wait_until,
)

require_browser()

from selenium.webdriver.common.keys import Keys  # noqa: E402

LAYERS = ("show-density", "show-particles", "show-currents", "show-wind")


@pytest.fixture
def page(browser, run_dir):
    open_report(browser, run_dir)
    assert browser.execute_script("return window.kelvaneReport.kind") == "run"
    return browser


def frame(driver):
    return int(driver.find_element("id", "frame").get_attribute("value"))


def label(driver):
    return driver.find_element("id", "frame-label").text.strip()


def press(driver, key, what):
    """Presses key on the focused slider; returns the canvas once the page has redrawn."""
    slider = driver.find_element("id", "frame")
    return redraw_after(driver, lambda: slider.send_keys(key), what)


def test_slider_moves_through_the_frames_by_keyboard(page):
    slider = page.find_element("id", "frame")
    frames = RUN_STEPS // RUN_EVERY + 1
    assert slider.get_attribute("type") == "range"
    assert (slider.get_attribute("min"), slider.get_attribute("max")) == ("0", str(frames - 1))
    for layer in ("show-density", "show-particles"):
        set_checkbox(page, layer, True)

    slider.send_keys(Keys.HOME)
    wait_until(page, lambda d: frame(d) == 0, "Home did not move the slider to frame 0")
    first = (canvas_image(page), label(page), drawn(page))

    last_image = press(page, Keys.END, "End")
    assert frame(page) == frames - 1
    assert last_image != first[0], "the last frame is drawn as the first"
    assert label(page) != first[1]
    assert re.search(rf"\b{RUN_STEPS}\b", label(page)), label(page)
    assert drawn(page) > first[2]

    slider.send_keys(Keys.HOME)
    wait_until(page, lambda d: frame(d) == 0, "Home did not move the slider back to frame 0")
    second_image = press(page, Keys.ARROW_RIGHT, "Right arrow")
    assert frame(page) == 1
    assert label(page) not in (first[1], "")
    assert re.search(rf"\b{RUN_EVERY}\b", label(page)), label(page)
    assert second_image != first[0]


def test_play_advances_frames_and_pause_stops_them(page):
    play = page.find_element("id", "play")
    page.find_element("id", "frame").send_keys(Keys.HOME)
    wait_until(page, lambda d: frame(d) == 0, "Home did not move the slider to frame 0")
    assert play.get_attribute("aria-pressed") == "false"

    play.click()
    assert play.get_attribute("aria-pressed") == "true"
    wait_until(page, lambda d: frame(d) > 0, "playing did not advance the frame")

    play.click()
    assert play.get_attribute("aria-pressed") == "false"
    paused_at, paused_label = frame(page), label(page)
    # Paused, the frame stays where it is.
    time.sleep(1.0)
    assert (frame(page), label(page)) == (paused_at, paused_label)


@pytest.mark.parametrize(
    ("layer", "changes_canvas"),
    [
        # Arrows over the whole water area.
        ("show-currents", True),
        # The last frame has particles and contaminated cells to show or hide.
        ("show-particles", True),
        ("show-density", True),
        # The wind is one vector for the whole map: it may be drawn beside the map.
        ("show-wind", False),
    ],
)
def test_layer_toggles_redraw_the_map(page, layer, changes_canvas):
    slider = page.find_element("id", "frame")
    slider.send_keys(Keys.END)
    wait_until(
        page,
        lambda d: frame(d) == int(slider.get_attribute("max")),
        "End did not move the slider to the last frame",
    )
    for other in LAYERS:
        set_checkbox(page, other, other != layer)
    box = page.find_element("id", layer)
    hidden = canvas_image(page)

    shown = redraw_after(page, box.click, f"checking #{layer}")
    assert box.is_selected()
    if changes_canvas:
        assert shown != hidden, f"#{layer} changes nothing on the map"

    back = redraw_after(page, box.click, f"unchecking #{layer}")
    assert not box.is_selected()
    if changes_canvas:
        assert back != shown
