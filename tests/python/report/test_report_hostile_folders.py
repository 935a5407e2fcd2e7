"""Damaged folders: a run or an ensemble folder with one variable, attribute or summary.json
spoilt is refused by `kelvane report` in one line naming what is wrong, with a non-zero exit,
no traceback and no page left behind."""

import re
import shutil

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.report import ReportError, write_report
from kelvane_lab.report.text import MAX_DEPTH, MAX_SUMMARY_BYTES

from .report_support import refused


def rewrite(name, change):
    """A damage that rewrites the folder's NetCDF file ``name`` with change(ds) applied."""

    def damage(folder):
        path = folder / name
        with xr.open_dataset(path, decode_timedelta=False) as ds:
            ds = ds.load()
        change(ds)
        path.unlink()
        ds.to_netcdf(path)

    return damage


def variable(name, dims, values, file="run.nc"):
    """A damage that replaces the variable ``name`` of ``file`` by ``values`` over ``dims``."""

    def change(ds):
        ds[name] = (dims, values(ds))

    return rewrite(file, change)


def attribute(name, value, file="run.nc"):
    return rewrite(file, lambda ds: ds.attrs.__setitem__(name, value))


def encoding(name, key, value, file="run.nc"):
    """A damage that sets the attribute ``key`` of the variable ``name`` in place, as a file
    written by another tool may have it."""

    def damage(folder):
        import netCDF4

        with netCDF4.Dataset(folder / file, "a") as nc:
            nc[name].setncattr(key, value)

    return damage


def summary(text):
    def damage(folder):
        (folder / "summary.json").write_text(text)

    return damage


def ensemble(name, dims, values):
    return variable(name, dims, values, file="ensemble.nc")


def codes(ds):
    return ds["cell_code"].values


def shifted(values, by):
    return lambda ds: ds[values].values + by


def oversized_summary():
    # Valid JSON, one long string: larger than a report reads.
    return summary('{"note": "' + "x" * MAX_SUMMARY_BYTES + '"}')


# (kind of folder, damage, what the one line must name)
CASES = {
    "cell_code 1-D": ("run", variable("cell_code", ("cell",), lambda ds: codes(ds).ravel()), "cell_code must be a 2-D integer array"),  # noqa: E501
    "cell_code 3-D": ("run", variable("cell_code", ("layer", "row", "col"), lambda ds: codes(ds)[None]), "cell_code must be a 2-D integer array"),  # noqa: E501
    "cell_code text": ("run", variable("cell_code", ("row", "col"), lambda ds: codes(ds).astype(str)), "cell_code must be a 2-D integer array"),  # noqa: E501
    "cell_code float": ("run", variable("cell_code", ("row", "col"), lambda ds: codes(ds) + 0.5), "cell_code must be a 2-D integer array"),  # noqa: E501
    "cell_code 0x0": ("run", variable("cell_code", ("none_r", "none_c"), lambda ds: np.zeros((0, 0), np.int32)), "cell_code is empty"),  # noqa: E501
    "cell_code scale_factor text": ("run", encoding("cell_code", "scale_factor", "abc"), "cannot read cell_code"),  # noqa: E501
    "time units unknown": ("run", encoding("time", "units", "days since garbage"), "cannot read"),
    "steps text": ("run", attribute("steps", "sixty"), "attribute steps must be an integer"),
    "every text": ("run", attribute("every", "5"), "attribute every must be an integer"),
    "every zero": ("run", attribute("every", 0), "attribute every must be at least 1"),
    "density 2-D": ("run", variable("density", ("row", "col"), lambda ds: ds["density"].values[-1]), "density must be a 3-D numeric array"),  # noqa: E501
    "density off the map": ("run", variable("density", ("step", "row", "wide"), lambda ds: np.zeros((ds.sizes["step"], ds.sizes["row"], ds.sizes["col"] + 1))), "density has shape"),  # noqa: E501
    "density negative": ("run", variable("density", ("step", "row", "col"), lambda ds: ds["density"].values - 1), "density holds values below 0"),  # noqa: E501
    "density infinite": ("run", variable("density", ("step", "row", "col"), lambda ds: ds["density"].values + np.inf), "density holds infinite values"),  # noqa: E501
    "particle_row short": ("run", variable("particle_row", ("step", "few"), lambda ds: ds["particle_row"].values[:, :3]), "particle_row holds 3 particles per snapshot"),  # noqa: E501
    "particle_col off the map": ("run", variable("particle_col", ("step", "particle"), shifted("particle_col", 1e4)), "particle_col holds values above"),  # noqa: E501
    "particle_row negative": ("run", variable("particle_row", ("step", "particle"), shifted("particle_row", -1e4)), "particle_row holds values below 0"),  # noqa: E501
    "particles negative": ("run", variable("particles", ("step",), lambda ds: -ds["particles"].values), "particles holds negative counts"),  # noqa: E501
    "particles text": ("run", variable("particles", ("step",), lambda ds: ds["particles"].values.astype(str)), "particles must be a 1-D integer array"),  # noqa: E501
    "source_row mismatched": ("run", variable("source_row", ("two",), lambda ds: np.array([6, 7], np.int32)), "source_row has shape (2,) and source_col (1,)"),  # noqa: E501
    "source_col off the map": ("run", variable("source_col", ("source",), lambda ds: np.array([100000], np.int32)), "source_col holds cells outside the map"),  # noqa: E501
    "current_row off the map": ("run", variable("current_row", ("row", "short"), lambda ds: np.zeros((ds.sizes["row"], 3))), "current_row has shape"),  # noqa: E501
    "wind of three": ("run", variable("wind", ("three",), lambda ds: np.ones(3)), "wind must hold 2 finite components"),  # noqa: E501
    "lat_bnds short": ("run", variable("lat_bnds", ("few", "bnds"), lambda ds: ds["lat_bnds"].values[:3]), "lat_bnds and lon_bnds have shapes"),  # noqa: E501
    "summary nested": ("run", summary("[" * 100_000 + "]" * 100_000), f"nested deeper than the {MAX_DEPTH} levels"),  # noqa: E501
    "summary nested objects": ("run", summary('{"a":' * (MAX_DEPTH + 1) + "1" + "}" * (MAX_DEPTH + 1)), "nested deeper"),  # noqa: E501
    "summary too large": ("run", oversized_summary(), f"more than the {MAX_SUMMARY_BYTES} a report reads"),  # noqa: E501
    "summary not JSON": ("run", summary("{steps: 60"), "summary.json' is not JSON"),
    "summary a list": ("run", summary("[1, 2]"), "holds a JSON list, not an object"),
    "ensemble cell_code 1-D": ("ensemble", ensemble("cell_code", ("cell",), lambda ds: codes(ds).ravel()), "cell_code must be a 2-D integer array"),  # noqa: E501
    "coast_row 100000": ("ensemble", ensemble("coast_row", ("coast",), lambda ds: np.full(ds.sizes["coast"], 100000, np.int32)), "coast_row holds cells outside the map"),  # noqa: E501
    "coast_row negative": ("ensemble", ensemble("coast_row", ("coast",), shifted("coast_row", -1000)), "coast_row holds cells outside the map"),  # noqa: E501
    "coast_col mismatched": ("ensemble", ensemble("coast_col", ("few",), lambda ds: ds["coast_col"].values[:5]), "coast_row has shape"),  # noqa: E501
    "coast_probability mismatched": ("ensemble", ensemble("coast_probability", ("few",), lambda ds: ds["coast_probability"].values[:5]), "coast_probability has 5 values"),  # noqa: E501
    "coast_probability above 1": ("ensemble", ensemble("coast_probability", ("coast",), lambda ds: ds["coast_probability"].values + 2), "coast_probability holds values above 1"),  # noqa: E501
    "probability_any 1-D": ("ensemble", ensemble("probability_any", ("cell",), lambda ds: ds["probability_any"].values.ravel()), "probability_any must be a 2-D numeric array"),  # noqa: E501
    "probability_end off the map": ("ensemble", ensemble("probability_end", ("row", "short"), lambda ds: np.zeros((ds.sizes["row"], 4))), "probability_end has shape"),  # noqa: E501
    "probability_any above 1": ("ensemble", ensemble("probability_any", ("row", "col"), lambda ds: ds["probability_any"].values + 1.5), "probability_any holds values above 1"),  # noqa: E501
    "arrival_low text": ("ensemble", ensemble("arrival_low", ("row", "col"), lambda ds: ds["arrival_low"].values.astype(str)), "arrival_low must be a 2-D numeric array"),  # noqa: E501
    "ensemble steps text": ("ensemble", attribute("steps", "forty", "ensemble.nc"), "attribute steps must be an integer"),  # noqa: E501
    "arrival_percentile text": ("ensemble", attribute("arrival_percentile", "ten", "ensemble.nc"), "attribute arrival_percentile must be a number"),  # noqa: E501
    "arrival_percentile 300": ("ensemble", attribute("arrival_percentile", 300.0, "ensemble.nc"), "attribute arrival_percentile must be between 0 and 100"),  # noqa: E501
    "members zero": ("ensemble", attribute("members", 0, "ensemble.nc"), "attribute members must be at least 1"),  # noqa: E501
    "member_source_row off the map": ("ensemble", ensemble("member_source_row", ("member", "source"), shifted("member_source_row", 5000)), "member_source_row holds cells outside the map"),  # noqa: E501
    "member_kw text": ("ensemble", ensemble("member_kw", ("member",), lambda ds: ds["member_kw"].values.astype(str)), "member_kw must be a 1-D numeric array"),  # noqa: E501
}  # fmt: skip


@pytest.mark.parametrize(("kind", "damage", "message"), CASES.values(), ids=CASES.keys())
def test_a_damaged_folder_is_refused_in_one_line(tmp_path, bay_dirs, kind, damage, message):
    folder = tmp_path / kind
    shutil.copytree(bay_dirs[kind], folder)
    damage(folder)
    with pytest.raises(ReportError, match=re.escape(message)):
        write_report(folder)
    refused(folder, message)


@pytest.mark.parametrize("kind", ["run", "ensemble"])
def test_the_sound_folders_make_a_page(tmp_path, bay_dirs, kind):
    """The damages above are the only faults: the folders they start from make pages."""
    folder = tmp_path / kind
    shutil.copytree(bay_dirs[kind], folder)
    rewrite(f"{kind}.nc", lambda ds: None)(folder)
    assert write_report(folder).is_file()
