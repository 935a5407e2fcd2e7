"""What an oil spill adds to a run's Dataset and summary: the mass budget per snapshot, the
afloat oil's state, the oil per cell, each particle's oil, and the oil and settings named."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.oil.spill import BUDGET, SpillSetup, SpillSnapshot

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["budget_summary", "spill_attributes", "spill_variables"]


def spill_attributes(setup: SpillSetup) -> dict[str, object]:
    """Global attributes naming the oil, the amount and the spill's settings."""
    props = setup.properties
    estimated = getattr(props, "estimated", {}) or {}
    lacks = getattr(props, "lacks", ()) or ()
    attrs: dict[str, object] = {
        "oil_name": str(getattr(props, "name", "")),
        "oil_id": str(getattr(props, "oil_id", "")),
        "oil_source": str(getattr(props, "source", "")),
        "oil_api": float(getattr(props, "api", float("nan"))),
        "oil_amount": setup.amount_text,
        "oil_mass_kg": setup.mass,
        "oil_volume_m3": setup.volume,
        "oil_particles": setup.particles,
        "oil_release_seconds": setup.release_steps * setup.step,
        "oil_processes": ", ".join(setup.processes) or "none",
        "oil_terminal_thickness_um": setup.terminal_thickness * 1e6,
        "oil_refloat_half_life_hours": setup.refloat_half_life / 3600.0,
        "oil_coast_capacity_t": "none"
        if setup.coast_capacity is None
        else setup.coast_capacity / 1e3,
        "oil_threshold_g_m2": setup.threshold * 1e3,
        "oil_estimated": "; ".join(f"{k}: {v}" for k, v in estimated.items()) or "none",
        "oil_record_lacks": ", ".join(lacks) or "nothing",
    }
    for name, source in setup.environment.sources.items():
        attrs[f"oil_{name}_from"] = source
    return attrs


def spill_variables(snapshots: Sequence[SpillSnapshot], most: int) -> dict[str, tuple]:
    """The Dataset variables of a spill's ``snapshots``; the particle variables are padded to
    ``most`` particles per snapshot, as the positions are."""
    # Imported here: the scenarios package imports this module.
    from kelvane_lab.scenarios.outputs.cf import variable

    data: dict[str, tuple] = {}
    for part in BUDGET:
        data[f"oil_{part}"] = variable(
            f"oil_{part}", np.array([s.budget[part] for s in snapshots], dtype=np.float64)
        )
    for name in ("water_fraction", "viscosity", "density", "oiled_area"):
        data[f"oil_{name}"] = variable(
            f"oil_{name}", np.array([getattr(s, name) for s in snapshots], dtype=np.float64)
        )
    for name in ("surface_density", "thickness", "stranded_mass"):
        data[f"oil_{name}"] = variable(
            f"oil_{name}", np.stack([getattr(s, name) for s in snapshots])
        )
    mass = np.full((len(snapshots), most), np.nan, dtype=np.float64)
    water = np.full((len(snapshots), most), np.nan, dtype=np.float32)
    for k, s in enumerate(snapshots):
        mass[k, : s.particle_mass.size] = s.particle_mass
        water[k, : s.particle_water_fraction.size] = s.particle_water_fraction
    data["particle_mass"] = variable("particle_mass", mass)
    data["particle_water_fraction"] = variable("particle_water_fraction", water)
    return data


def budget_summary(ds: xr.Dataset) -> dict[str, object]:
    """The oil and its budget at the end of a run, for summary.json: tonnes and shares of the
    released mass, and the afloat oil's state."""
    last = ds.isel(step=-1)
    released = float(last["oil_released"])
    parts = {
        part: round(float(last[f"oil_{part}"]) / 1e3, 6) for part in BUDGET if part != "released"
    }
    shares = {
        part: (float(last[f"oil_{part}"]) / released if released > 0 else 0.0)
        for part in BUDGET
        if part != "released"
    }
    return {
        "oil": ds.attrs.get("oil_name", ""),
        "oil_id": ds.attrs.get("oil_id", ""),
        "amount": ds.attrs.get("oil_amount", ""),
        "released_t": round(released / 1e3, 6),
        "budget_t": parts,
        "budget_share": {k: round(v, 6) for k, v in shares.items()},
        "water_fraction_afloat": _number(last["oil_water_fraction"]),
        "viscosity_afloat_m2_s": _number(last["oil_viscosity"]),
        "density_afloat_kg_m3": _number(last["oil_density"]),
        "oiled_area_km2": round(float(last["oil_oiled_area"]) / 1e6, 6),
        "threshold_g_m2": ds.attrs.get("oil_threshold_g_m2"),
    }


def _number(value: xr.DataArray) -> float | None:
    number = float(value)
    return None if not np.isfinite(number) else number
