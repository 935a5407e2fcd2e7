"""The report from a folder: what it is made from, the size budget, text from the outputs kept
as text, and folders it cannot be made from refused in one line with nothing half-written."""

import json
import re

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.report import SIZE_BUDGET, ReportError, read_payload, write_report
from typer.testing import CliRunner


def kelvane(*args):
    result = CliRunner().invoke(app, [str(a) for a in args])
    assert result.exception is None or isinstance(result.exception, SystemExit), result.exception
    return result


@pytest.fixture(scope="module")
def run_dir(tmp_path_factory):
    """A 300-step run on the bundled map with its report, as the size budget states it."""
    out = tmp_path_factory.mktemp("report") / "run"
    result = kelvane(
        "run", "saronic_gulf", "--source", "64,84", "--steps", "300", "--animation", "none",
        "--out", out, "--report",
    )  # fmt: skip
    assert result.exit_code == 0, result.output
    return out


def embedded(page):
    match = re.search(r'<script type="application/json" id="kelvane-data">(.*?)</script>', page)
    assert "<" not in match.group(1)
    return json.loads(match.group(1))


def test_a_run_report_holds_its_run_within_the_size_budget(run_dir):
    page = (run_dir / "report.html").read_text()
    assert len(page.encode()) < SIZE_BUDGET
    data = embedded(page)
    with xr.open_dataset(run_dir / "run.nc") as ds:
        assert data["run"]["frames"][-1] == f"step {int(ds.step[-1])}"
        assert data["run"]["particleCounts"] == [int(n) for n in ds.particles.values]
        assert data["attributes"]["steps"] == 300
        assert (data["rows"], data["cols"]) == ds.cell_code.shape
    assert data["files"] == ["run.nc"]
    # Nothing is fetched: no script, style or image comes from elsewhere.
    assert not re.search(r"""(src|href)\s*=\s*["']?(https?:)?//""", page)


def test_text_from_the_outputs_stays_text(tmp_path, run_dir):
    folder = tmp_path / "run"
    folder.mkdir()
    with xr.open_dataset(run_dir / "run.nc") as ds:
        ds = ds.load()
    ds.attrs["title"] = "</script><script>alert(1)</script> & <b>"
    ds.to_netcdf(folder / "run.nc")
    page = write_report(folder).read_text()
    assert "<script>alert(1)" not in page
    assert "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;" in page
    assert embedded(page)["title"] == ds.attrs["title"]


def test_frames_beyond_the_budget_are_decimated(run_dir, monkeypatch):
    from kelvane_lab.report import payload

    monkeypatch.setattr(payload, "SIZE_BUDGET", 60_000)
    run = read_payload(run_dir)["run"]
    assert run["decimated"] > 1
    assert run["frames"][0] == "step 0"
    assert run["frames"][-1] == "step 300"
    assert len(json.dumps(run)) <= 60_000 or len(run["frames"]) <= 2


def test_an_ensemble_report_lists_the_most_threatened_coast(tmp_path):
    out = tmp_path / "ensemble"
    result = kelvane(
        "ensemble", "saronic_gulf", "--source", "64,84", "--steps", "30", "-n", "4",
        "--workers", "1", "--kw-range", "0.3,0.7", "--out", out, "--report",
    )  # fmt: skip
    assert result.exit_code == 0, result.output
    data = embedded((out / "report.html").read_text())["ensemble"]
    with xr.open_dataset(out / "ensemble.nc") as ds:
        probability = ds.coast_probability.values
        assert data["coast"][0]["probability"] == pytest.approx(probability.max())
        assert len(data["coast"]) == min(200, int((probability > 0).sum()))
        low, high = data["members"]["kw"]
        assert 0.3 <= low <= high <= 0.7
        assert [low, high] == pytest.approx([float(ds.member_kw.min()), float(ds.member_kw.max())])
    assert data["sources"] == [[64, 84]]
    probabilities = [entry["probability"] for entry in data["coast"]]
    assert probabilities == sorted(probabilities, reverse=True)


def older_run(folder, source):
    with xr.open_dataset(source / "run.nc") as ds:
        ds.drop_vars(["density", "particle_row"]).to_netcdf(folder / "run.nc")


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda folder, source: None, "holds neither run.nc nor ensemble.nc"),
        (lambda folder, source: (folder / "run.nc").write_text("not netcdf"), "cannot read"),
        (older_run, "lacks what the report needs (density, particle_row)"),
    ],
    ids=["empty folder", "not netcdf", "older version"],
)
def test_a_folder_it_cannot_use_is_refused_in_one_line(tmp_path, run_dir, make, message):
    folder = tmp_path / "folder"
    folder.mkdir()
    make(folder, run_dir)
    before = sorted(p.name for p in folder.iterdir())
    with pytest.raises(ReportError, match=re.escape(message)):
        write_report(folder)
    result = kelvane("report", folder)
    assert result.exit_code == 2
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert sorted(p.name for p in folder.iterdir()) == before


def test_a_missing_folder_is_refused(tmp_path):
    result = kelvane("report", tmp_path / "nowhere")
    assert result.exit_code == 2
    assert "is not a directory" in result.stderr


def test_quantised_grids_keep_nothing_apart_from_something():
    from kelvane_lab.report.payload import _quantised

    values = np.array([np.nan, 0.0, 1e-9, 0.5, 1.0, 2.0])
    assert _quantised(values, 1.0).tolist() == [0, 0, 1, 128, 255, 255]


def test_a_run_on_forcing_is_shown_in_real_time_with_its_currents(tmp_path):
    from kelvane_lab.forcing import samples
    from kelvane_lab.maps.georef import Georef
    from kelvane_lab.maps.mapmaking import write_map
    from kelvane_lab.scenarios import run, write_run_outputs

    georef = Georef(north=37.8, west=23.3, lat_step=0.01, lon_step=0.01, rows=12, cols=16)
    path = write_map(tmp_path / "bay.csv", np.ones((12, 16), dtype=np.int32), georef)
    box = (georef.south - 0.2, georef.north + 0.2, georef.west - 0.2, georef.east + 0.2)
    start = "2024-07-01T00:00"
    # A current towards the east: arrows along the columns, none along the rows.
    currents = samples.write_cmems_currents(
        tmp_path / "east.nc", box, start, 4, samples.uniform(0.3, 0.0)
    )
    ds = run(path, sources=[(6, 3)], currents=currents, start=start, duration="1h", every=3)
    write_run_outputs(ds, tmp_path / "out", animation="none", report=True)
    data = embedded((tmp_path / "out" / "report.html").read_text())
    assert data["run"]["frames"] == [
        "2024-07-01 00:00 UTC (step 0)",
        "2024-07-01 00:30 UTC (step 3)",
        "2024-07-01 01:00 UTC (step 6)",
    ]
    assert data["georef"]["north"] == pytest.approx(37.8)
    assert data["georef"]["west"] == pytest.approx(23.3)
    arrows = np.array(data["run"]["arrows"]["points"])
    assert len(arrows) > 0
    assert (arrows[:, 3] > 0).all()
    assert np.abs(arrows[:, 2]).max() < 1e-6 * arrows[:, 3].max() + 1e-3
    assert sorted(data["files"]) == ["run.nc", "trajectories.nc"]
