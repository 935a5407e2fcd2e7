"""The folder of an ensemble on forcing (sample currents over the Saronic map) that the clock-time
report tests read."""

from kelvane_lab.forcing import samples

from .report_support import kelvane

START = "2024-07-01T00:00"


def make_forced_ensemble(folder, *extra, start=START):
    """An ensemble of 4 members on a uniform current for 6 h from ``start`` (the currents from
    START), with its report; ``extra``: more of the command's arguments."""
    currents = samples.write_cmems_currents(
        folder / "currents.nc", samples.saronic_box(), START, 7, samples.uniform(0.3, 0.2)
    )
    out = folder / "out"
    kelvane(
        *("ensemble", "saronic_gulf", "-n", 4, "--workers", 1),
        *("--currents", currents, "--start", start, "--duration", "6h"),
        *("--diffusivity", "2,10", "--out", out, "--report"),
        *(extra or ("--source", "64,84")),
    )
    return out
