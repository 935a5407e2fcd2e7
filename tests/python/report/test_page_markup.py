"""How the page is put together: the template's markers filled in one pass, text escaped for
where it stands, a Content-Security-Policy that allows the page's own script and style by their
hashes only, and links only to the data files the report knows, by plain relative paths."""

import base64
import hashlib
import json
import re
import shutil
from html.parser import HTMLParser

import pytest
import xarray as xr
from kelvane_lab.report import write_report
from kelvane_lab.report.page import fill, href, script_data
from kelvane_lab.report.payload import LINKED_FILES

HOSTILE_TITLE = "{{JS}} {{DATA}} {{CSS}} {{CSP}} </script><script>alert(1)</script><!-- &"
HOSTILE_NAMES = (
    "javascript:alert(42)\n.nc",
    "javascript:alert(42).nc",
    "<img src=x onerror=alert(1)>.nc",
    "other.nc",
    "notes.txt",
)


class Elements(HTMLParser):
    """The page's script and style elements (attributes and text), its <title> and <h1> text and
    its meta Content-Security-Policy."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.scripts, self.styles, self.text = [], [], {}
        self.policy = None
        self._open = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "meta" and attributes.get("http-equiv") == "Content-Security-Policy":
            self.policy = attributes["content"]
        if tag in ("script", "style", "title", "h1"):
            self._open = (tag, attributes)
            if tag == "script":
                self.scripts.append([attributes, ""])
            elif tag == "style":
                self.styles.append("")
            else:
                self.text.setdefault(tag, "")

    def handle_endtag(self, tag):
        self._open = None

    def handle_data(self, data):
        if self._open is None:
            return
        tag = self._open[0]
        if tag == "script":
            self.scripts[-1][1] += data
        elif tag == "style":
            self.styles[-1] += data
        else:
            self.text[tag] += data


def parsed(page):
    elements = Elements()
    elements.feed(page)
    return elements


def sha256(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def directives(policy):
    return {part.split()[0]: part.split()[1:] for part in policy.split(";") if part.strip()}


@pytest.fixture(scope="module")
def hostile(bay_dirs, tmp_path_factory):
    """A run folder with a hostile title and summary, and files of hostile names beside it;
    its page."""
    folder = tmp_path_factory.mktemp("hostile") / "run"
    shutil.copytree(bay_dirs["run"], folder)
    path = folder / "run.nc"
    with xr.open_dataset(path, decode_timedelta=False) as ds:
        ds = ds.load()
    ds.attrs.update(title=HOSTILE_TITLE, summary="\u2028</SCRIPT >\u2029<!--")
    path.unlink()
    ds.to_netcdf(path)
    for name in HOSTILE_NAMES:
        (folder / name).write_bytes(b"")
    return folder, write_report(folder).read_text("utf-8")


def test_markers_in_text_are_text(hostile):
    _, page = hostile
    elements = parsed(page)
    assert elements.text["title"] == HOSTILE_TITLE
    assert elements.text["h1"] == HOSTILE_TITLE
    # One script and one style sheet: the page's own, each once.
    executable = [text for attributes, text in elements.scripts if "type" not in attributes]
    assert len(executable) == 1
    assert len(elements.styles) == 1
    assert page.count(executable[0]) == 1
    assert page.count(elements.styles[0]) == 1


def test_the_data_cannot_end_its_element(hostile):
    _, page = hostile
    elements = parsed(page)
    blocks = [text for attributes, text in elements.scripts if "type" in attributes]
    assert [attributes.get("type") for attributes, _ in elements.scripts] == [
        "application/json",
        None,
    ]
    assert not re.search("[<>&\u2028\u2029]", blocks[0])
    data = json.loads(blocks[0])
    assert data["title"] == HOSTILE_TITLE
    assert data["summary"] == "\u2028</SCRIPT >\u2029<!--"


def test_the_policy_allows_the_pages_own_script_and_style_only(hostile):
    _, page = hostile
    elements = parsed(page)
    policy = directives(elements.policy)
    script = next(text for attributes, text in elements.scripts if "type" not in attributes)
    assert policy["default-src"] == ["'none'"]
    assert policy["script-src"] == [sha256(script)]
    assert policy["style-src"] == [sha256(elements.styles[0])]
    assert "'unsafe-inline'" not in elements.policy
    assert "'unsafe-eval'" not in elements.policy


def test_only_the_known_data_files_are_linked(hostile):
    folder, page = hostile
    data = json.loads(next(t for a, t in parsed(page).scripts if a.get("type")))
    assert data["files"] == ["run.nc"]
    assert data["links"] == [["run.nc", "./run.nc"]]
    assert "javascript:" not in page
    assert "other.nc" not in page
    assert "onerror" not in page
    assert all((folder / name).exists() for name in HOSTILE_NAMES)


@pytest.mark.parametrize("name", LINKED_FILES)
def test_known_names_link_by_relative_paths(name):
    assert href(name) == f"./{name}"


@pytest.mark.parametrize(
    "name",
    ["javascript:alert(42)\n.nc", "../run.nc", "data/run.nc", "//host/run.nc", "", "..", "a b"],
)
def test_other_names_cannot_be_links(name):
    with pytest.raises(ValueError, match="cannot be linked"):
        href(name)


def test_markers_are_filled_in_one_pass():
    filled = fill("<title>{{A}}</title>{{B}}", {"A": "{{B}}", "B": "{{A}}"})
    assert filled == "<title>{{B}}</title>{{A}}"
    with pytest.raises(KeyError):
        fill("{{A}} {{C}}", {"A": ""})
    with pytest.raises(ValueError, match="no marker"):
        fill("{{A}}", {"A": "", "B": ""})


def test_script_data_reads_back_the_same():
    value = {"text": "</script><!-- & \u2028\u2029 >", "nan": float("nan")}
    data = script_data(value)
    assert not re.search("[<>&\u2028\u2029]", data)
    assert json.loads(data) == {"text": value["text"], "nan": None}
