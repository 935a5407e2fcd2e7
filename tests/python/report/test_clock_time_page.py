"""An ensemble on forcing's page: the coast table's median arrival in hours after the first
release and in UTC (sorted by time), and the first-arrival layer's legend in hours."""

import pytest

from .report_clock_support import make_forced_ensemble
from .report_support import open_report, require_browser

require_browser()

from selenium.webdriver.support.ui import Select  # noqa: E402


@pytest.fixture(scope="module")
def page(browser, tmp_path_factory):
    open_report(browser, make_forced_ensemble(tmp_path_factory.mktemp("forced")))
    return browser


def headers(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#coast-table thead th')].map(th => th.textContent)"
    )


def test_coast_table_has_arrival_in_hours_and_utc(page):
    shown = headers(page)
    assert "median arrival (h after 2024-07-01 00:00 UTC)" in shown
    assert "median arrival (UTC)" in shown
    assert "median arrival (step)" not in shown


def test_sorting_by_the_utc_column_orders_the_rows_by_time(page):
    index = headers(page).index("median arrival (UTC)")
    for _ in range(2):
        page.find_element(
            "css selector", '#coast-table thead button[data-key="arrival_utc"]'
        ).click()
        times = page.execute_script(
            "return [...document.querySelectorAll('#coast-table tbody tr')]"
            ".map(tr => tr.cells[arguments[0]].textContent)",
            index,
        )
        assert all(time.endswith(" UTC") for time in times)
        assert len(set(times)) >= 2
        assert times in (sorted(times), sorted(times, reverse=True))


def test_first_arrival_legend_is_in_hours_after_the_release(page):
    Select(page.find_element("id", "layer")).select_by_value("arrival_low")
    title = page.find_element("id", "legend-title").text
    assert title == "first arrival (hours after the first release, 2024-07-01 00:00 UTC)"
    assert page.find_element("id", "legend-low").text == "6"
