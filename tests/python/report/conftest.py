"""A headless Chromium, the run and ensemble folders whose report.html the tests open and small
folders without pages, each made once per test module.

Chromium and its driver are Debian's (chromium, chromium-driver), named by path so that Selenium
looks nothing up and downloads nothing; scripts/test.sh installs them and Selenium.
"""

import os
import subprocess

import pytest

from .report_support import (
    CHROMEDRIVER,
    CHROMIUM,
    CHROMIUM_ARGUMENTS,
    DESKTOP,
    PRELOADED,
    BayOutputs,
    make_output,
)


@pytest.fixture(scope="module")
def run_dir(tmp_path_factory):
    return make_output(tmp_path_factory, "run")


@pytest.fixture(scope="module")
def ensemble_dir(tmp_path_factory):
    return make_output(tmp_path_factory, "ensemble")


@pytest.fixture(scope="module")
def bay_dirs(tmp_path_factory):
    """A run folder and an ensemble folder without pages, on a small map (make_bay_output)."""
    return BayOutputs(tmp_path_factory.mktemp("bay"))


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium for the module, logging its console and network requests."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = str(CHROMIUM)
    for argument in CHROMIUM_ARGUMENTS:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    env = {key: value for key, value in os.environ.items() if key not in PRELOADED}
    service = Service(executable_path=str(CHROMEDRIVER), log_output=subprocess.DEVNULL, env=env)
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("SE_OFFLINE", "true")
        driver = webdriver.Chrome(options=options, service=service)
    try:
        yield driver
    finally:
        driver.quit()


@pytest.fixture
def window(browser):
    """Sets the browser's window size for one test, back to the desktop size after it."""

    def resize(width, height):
        browser.set_window_size(width, height)
        inner = browser.execute_script("return window.innerWidth")
        assert inner == width, f"the window is {inner} CSS pixels wide, not {width}"

    yield resize
    browser.set_window_size(*DESKTOP)
