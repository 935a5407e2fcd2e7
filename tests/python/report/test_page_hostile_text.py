"""The page in Chromium with hostile text and file names: a title with markers and a closing
script tag shows as text and runs nothing, a file named like a javascript: URL is no link, and
the page's Content-Security-Policy (its own script by hash, no 'unsafe-inline') refuses any
script but the page's own, which still draws the page."""

import shutil

import pytest
import xarray as xr
from kelvane_lab.report import write_report

from .report_support import open_report, require_browser

require_browser()

TITLE = "{{JS}} </script><script>alert(1)</script> {{DATA}}"
FILE_NAME = "javascript:alert(42)\n.nc"
# Run in each page before its own script: alert() recorded instead of shown.
RECORD_ALERTS = "window.alerts = []; window.alert = (m) => { window.alerts.push(String(m)); };"


@pytest.fixture(scope="module")
def hostile_dir(bay_dirs, tmp_path_factory):
    folder = tmp_path_factory.mktemp("hostile") / "run"
    shutil.copytree(bay_dirs["run"], folder)
    path = folder / "run.nc"
    with xr.open_dataset(path, decode_timedelta=False) as ds:
        ds = ds.load()
    ds.attrs["title"] = TITLE
    path.unlink()
    ds.to_netcdf(path)
    (folder / FILE_NAME).write_bytes(b"")
    write_report(folder)
    return folder


@pytest.fixture
def page(browser, hostile_dir):
    """The hostile page open, with its alerts recorded (window.alerts)."""
    added = browser.execute_cdp_cmd(
        "Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_ALERTS}
    )
    try:
        open_report(browser, hostile_dir)
        # The recorder is in place: an alert from outside the page is caught.
        browser.execute_script("alert('probe')")
        assert alerts(browser) == ["probe"]
        browser.execute_script("window.alerts = []")
        yield browser
    finally:
        browser.execute_cdp_cmd(
            "Page.removeScriptToEvaluateOnNewDocument", {"identifier": added["identifier"]}
        )


def alerts(driver):
    return driver.execute_script("return window.alerts")


def test_a_hostile_title_is_text_and_runs_nothing(page):
    assert page.title == TITLE
    assert page.find_element("id", "title").get_attribute("textContent") == TITLE
    assert page.execute_script("return document.scripts.length") == 2
    assert alerts(page) == []


def test_a_file_named_as_a_script_is_no_link(page, hostile_dir):
    links = page.execute_script(
        "return [...document.querySelectorAll('a')].map(a => [a.getAttribute('href'), a.href])"
    )
    assert links == [["./run.nc", (hostile_dir / "run.nc").as_uri()]]
    listed = page.execute_script(
        "return [...document.querySelectorAll('#files li')].map(li => li.textContent)"
    )
    assert listed == ["run.nc"]
    assert "javascript" not in page.find_element("tag name", "body").get_attribute("innerHTML")
    assert alerts(page) == []


def test_the_policy_refuses_other_scripts_and_the_page_still_works(page):
    policy = page.execute_script(
        "return document.querySelector('meta[http-equiv=Content-Security-Policy]').content"
    )
    script_src = next(p for p in policy.split(";") if p.strip().startswith("script-src"))
    assert "'unsafe-inline'" not in script_src
    assert "'sha256-" in script_src
    # A script added to the page and a javascript: link, as a page without the policy ran.
    page.execute_script(
        """
        const script = document.createElement("script");
        script.textContent = "window.injected = 1; alert('script');";
        document.body.append(script);
        const link = document.createElement("a");
        link.href = "javascript:alert(42)";
        link.id = "injected-link";
        link.textContent = "injected";
        document.body.append(link);
        """
    )
    page.find_element("id", "injected-link").click()
    assert page.execute_script("return window.injected === undefined")
    assert alerts(page) == []
    refusals = [e for e in page.get_log("browser") if "Content Security Policy" in e["message"]]
    assert len(refusals) >= 2, refusals
    # The page's own script ran: it drew the map and filled its tables.
    assert page.execute_script("return document.body.dataset.ready") == "1"
    assert page.execute_script("return window.kelvaneReport.drawn") >= 1
    assert page.execute_script("return document.querySelectorAll('#parameters tr').length") > 10
    assert page.find_element("id", "frame-label").text.endswith("particles")
