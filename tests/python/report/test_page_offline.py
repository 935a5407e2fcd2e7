"""report.html works offline, alone: it loads without a console error, asks for nothing but
itself, links the data file beside it and lists the run's parameters."""

import re
from html.parser import HTMLParser

import pytest

from .report_support import (
    ENSEMBLE_STEPS,
    RUN_STEPS,
    make_output,
    open_report,
    requested_urls,
    require_browser,
)

require_browser()

# Attributes through which a tag makes the browser fetch something.
FETCHING = {
    "script": ("src",),
    "link": ("href",),
    "img": ("src", "srcset"),
    "source": ("src", "srcset"),
    "iframe": ("src",),
    "embed": ("src",),
    "object": ("data",),
    "video": ("src", "poster"),
    "audio": ("src",),
    "image": ("href", "xlink:href"),
}
CSS_URL = re.compile(r"""(?:url\(\s*['"]?|@import\s+['"])([^'")\s]+)""", re.IGNORECASE)


class Fetches(HTMLParser):
    """Collects what the page's tags and its inline styles would fetch."""

    def __init__(self):
        super().__init__()
        self.found = []
        self._in_style = False

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in FETCHING.get(tag, ()) and value:
                self.found.append(f"<{tag} {name}={value[:80]}>")
            if name == "style" and value:
                self.found.extend(CSS_URL.findall(value))
        self._in_style = tag == "style"

    def handle_endtag(self, tag):
        self._in_style = False

    def handle_data(self, data):
        if self._in_style:
            self.found.extend(CSS_URL.findall(data))


def outside(fetches):
    """Those of the fetches that are not inline (data: or blob:)."""
    return [f for f in fetches if not re.search(r"(^|=)\s*(data|blob):", f, re.IGNORECASE)]


@pytest.fixture(scope="module")
def pages(tmp_path_factory, run_dir, ensemble_dir):
    """Folders by how report.html was written: with --report, or by `kelvane report` for a
    folder made without it."""
    return {
        ("run", "--report"): run_dir,
        ("ensemble", "--report"): ensemble_dir,
        ("run", "kelvane report"): make_output(tmp_path_factory, "run", report_command=True),
        ("ensemble", "kelvane report"): make_output(
            tmp_path_factory, "ensemble", report_command=True
        ),
    }


CASES = pytest.mark.parametrize(
    ("kind", "written_by"),
    [
        ("run", "--report"),
        ("ensemble", "--report"),
        ("run", "kelvane report"),
        ("ensemble", "kelvane report"),
    ],
)


@CASES
def test_page_loads_offline_without_errors(browser, pages, kind, written_by):
    folder = pages[kind, written_by]
    page = folder / "report.html"
    source = page.read_text(encoding="utf-8")
    assert "<canvas" in source

    fetches = Fetches()
    fetches.feed(source)
    assert outside(fetches.found) == [], "the page fetches files of its own"
    external = re.findall(
        r"<(?:script|link|img)\b[^>]*\b(?:src|href)\s*=\s*['\"]?https?://", source, re.I
    )
    assert external == []

    open_report(browser, folder)
    assert browser.execute_script("return window.kelvaneReport.kind") == kind
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == []

    # The network log holds the page's own load, and nothing else that is not inline; so do
    # the page's resource timings.
    own = page.as_uri()
    requests = requested_urls(browser)
    assert own in requests
    requests += browser.execute_script(
        "return performance.getEntriesByType('resource').map(entry => entry.name)"
    )
    strays = [url for url in requests if url != own and not url.startswith(("data:", "blob:"))]
    assert strays == []


@CASES
def test_page_links_its_data_and_lists_its_parameters(browser, pages, kind, written_by):
    folder = pages[kind, written_by]
    data_file = "run.nc" if kind == "run" else "ensemble.nc"
    steps = RUN_STEPS if kind == "run" else ENSEMBLE_STEPS
    open_report(browser, folder)

    links = browser.execute_script(
        "return [...document.querySelectorAll('a[href]')].map(a => a.href)"
    )
    assert (folder / data_file).as_uri() in links
    assert (folder / data_file).is_file()

    rows = browser.execute_script(
        """
        return [...document.querySelectorAll('#parameters tr')].map(
            tr => [...tr.cells].map(cell => cell.textContent.trim()));
        """
    )
    by_name = {row[0]: row[1:] for row in rows if row}
    assert "steps" in by_name, f"no steps row in {rows}"
    assert any(re.search(rf"\b{steps}\b", value) for value in by_name["steps"])
