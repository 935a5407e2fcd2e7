"""An ensemble's page: the layer choice and the sortable table of coastal cells."""

import re

import pytest

from .report_support import canvas_image, open_report, redraw_after, require_browser

require_browser()

from selenium.webdriver.support.ui import Select  # noqa: E402

LAYERS = ("probability_any", "probability_end", "arrival_low", "coast")
COLUMNS = ("probability", "arrival_median", "lat", "lon", "row", "col")
NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


@pytest.fixture
def page(browser, ensemble_dir):
    open_report(browser, ensemble_dir)
    assert browser.execute_script("return window.kelvaneReport.kind") == "ensemble"
    return browser


def test_each_layer_draws_its_own_map(page):
    layer = Select(page.find_element("id", "layer"))
    offered = [option.get_attribute("value") for option in layer.options]
    assert set(LAYERS) <= set(offered), offered

    images = {}
    for name in LAYERS:
        if layer.first_selected_option.get_attribute("value") == name:
            images[name] = canvas_image(page)
        else:
            images[name] = redraw_after(
                page, lambda name=name: layer.select_by_value(name), f"choosing layer {name}"
            )
    # No two layers draw the same picture.
    assert len(set(images.values())) == len(LAYERS)
    # Choosing a layer again draws it as before.
    first = LAYERS[0]
    again = redraw_after(page, lambda: layer.select_by_value(first), f"choosing {first} again")
    assert again == images[first]


def column(driver, key):
    """The header cell holding the button of key, and the values of its column from top to
    bottom (None where a cell has no number)."""
    header, texts = driver.execute_script(
        """
        const button = document.querySelector(
            `#coast-table thead button[data-key="${arguments[0]}"]`);
        if (!button) return [null, []];
        const th = button.closest("th");
        const index = [...th.parentElement.cells].indexOf(th);
        const rows = document.querySelectorAll("#coast-table tbody tr");
        return [th, [...rows].map(tr => tr.cells[index].textContent)];
        """,
        key,
    )
    values = []
    for text in texts:
        found = NUMBER.search(text.replace("\u2212", "-"))
        values.append(float(found.group()) if found else None)
    return header, values


def rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#coast-table tbody tr')].map(tr => tr.textContent)"
    )


def sort_by(driver, key):
    """Clicks the header button of key; returns its aria-sort and the column's values."""
    driver.find_element("css selector", f'#coast-table thead button[data-key="{key}"]').click()
    header, values = column(driver, key)
    sorted_headers = driver.execute_script(
        """
        return [...document.querySelectorAll("#coast-table thead th")].filter(
            th => ["ascending", "descending"].includes(th.getAttribute("aria-sort"))).length;
        """
    )
    assert sorted_headers == 1, "more than one column says the table is sorted by it"
    return header.get_attribute("aria-sort"), values


def in_order(values, direction):
    present = [value for value in values if value is not None]
    if direction == "ascending":
        return present == sorted(present)
    return present == sorted(present, reverse=True)


def test_coast_table_has_a_sort_button_for_each_column(page):
    for key in COLUMNS:
        header, values = column(page, key)
        assert header is not None, f"no header button for {key}"
        assert len(values) >= 2
        assert any(value is not None for value in values), f"{key}: no numbers"
        # As loaded, a column that says the table is sorted by it is.
        direction = header.get_attribute("aria-sort")
        if direction in ("ascending", "descending"):
            assert in_order(values, direction), f"{key} {direction} as loaded: {values}"


@pytest.mark.parametrize(
    ("key", "first_direction"),
    [
        ("probability", "descending"),
        # Either way first; the second click reverses it.
        ("lat", None),
        ("arrival_median", None),
        ("col", None),
    ],
)
def test_coast_table_sorts_by_a_column_and_reverses(page, key, first_direction):
    before = sorted(rows(page))
    # Sorted by another column first, so that the table is not already sorted by key.
    sort_by(page, "row" if key != "row" else "col")
    direction, values = sort_by(page, key)
    assert direction in ("ascending", "descending")
    if first_direction:
        assert direction == first_direction
    assert in_order(values, direction), f"{key} {direction}: {values}"
    # The column holds different values, so that its order means something.
    assert len({value for value in values if value is not None}) >= 2

    reverse, reversed_values = sort_by(page, key)
    assert {direction, reverse} == {"ascending", "descending"}
    assert in_order(reversed_values, reverse), f"{key} {reverse}: {reversed_values}"
    assert reversed_values != values
    # Sorting moves rows, and loses or changes none.
    assert sorted(rows(page)) == before
