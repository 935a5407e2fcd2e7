"""The properties of an oil that its weathering needs, from its record: the record's own values
where it carries them and they are plausible, estimated otherwise by the methods of the ADIOS
model as adios-db implements them (each estimate noted in ``OilProperties.estimated``).

The methods, and the papers they come from, are listed in docs/oil.md ("Oil records and
properties").
"""

from __future__ import annotations

import copy
import itertools
import math
from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Protocol

import numpy as np

from kelvane_lab.oil.errors import OilError

if TYPE_CHECKING:
    from adios_db.models.oil.oil import Oil


class Record(Protocol):
    """What the properties take of a record (``kelvane_lab.oil.records.OilRecord``)."""

    @property
    def oil_id(self) -> str: ...

    @property
    def name(self) -> str: ...

    @property
    def source(self) -> str: ...

    @property
    def label(self) -> str: ...

    @property
    def oil(self) -> Oil: ...


__all__ = ["REFERENCE_TEMPERATURE", "OilProperties", "api_from_density", "density_from_api"]

REFERENCE_TEMPERATURE = 288.15  # K, 15 °C
# Density of water at 60 °F (kg/m³), the reference of the API gravity.
WATER_DENSITY_60F = 999.016
# Density expansion coefficient (1/K) taken when the record has no two densities to fit one: a
# typical value for crude oils and fuels.
DEFAULT_DENSITY_EXPANSION = 8e-4
# The Andrade constant (K) of ADIOS2's pour-point estimate, taken when the record has a single
# viscosity and adios-db has no fit for its product type.
DEFAULT_ANDRADE_CONSTANT = 5000.0
# Component properties of the non-volatile fractions (adios-db's estimations).
RESIN_MOLECULAR_WEIGHT = 0.8  # kg/mol
ASPHALTENE_MOLECULAR_WEIGHT = 1.0  # kg/mol
RESIN_DENSITY = ASPHALTENE_DENSITY = 1100.0  # kg/m³

# Ranges outside which a record's value cannot be right.
API_RANGE = (-10.0, 100.0)
DENSITY_RANGE = (600.0, 1100.0)  # kg/m³
VISCOSITY_RANGE = (1e-7, 1e3)  # m²/s
EXPANSION_RANGE = (1e-4, 2e-3)  # 1/K
ANDRADE_RANGE = (300.0, 30000.0)  # K
POUR_POINT_RANGE = (150.0, 400.0)  # K
FLASH_POINT_RANGE = (150.0, 700.0)  # K
BOILING_POINT_RANGE = (150.0, 1400.0)  # K
TENSION_RANGE = (1e-3, 0.1)  # N/m
# Viscosities and densities measured this close to the reference temperature count as at it.
AT_REFERENCE = 0.5  # K

_API_CUTS = "cut temperatures from API (Jones 1997), a flat distribution over 5 cuts"
_GRID_CUTS = "the record's distillation cuts, on ADIOS's pseudo-component temperature grid"


@dataclass(frozen=True)
class OilProperties:
    """An oil's properties for weathering, in SI units (temperatures in K).

    Density at temperature T: ``density / (1 - density_expansion * (reference_temperature -
    T))``. Kinematic viscosity: ``viscosity * exp(andrade_constant * (1/T - 1/
    reference_temperature))`` (Andrade). The pseudo-components (``boiling_points``,
    ``mass_fractions``, ``molecular_weights``, ``component_densities``) are the volatile
    saturates and aromatics by boiling point, then the resins and the asphaltenes (boiling
    point ``inf``); their mass fractions sum to 1.
    """

    oil_id: str
    name: str
    source: str
    api: float
    density: float
    reference_temperature: float
    density_expansion: float
    viscosity: float
    andrade_constant: float
    pour_point: float
    flash_point: float
    boiling_points: tuple[float, ...]
    mass_fractions: tuple[float, ...]
    molecular_weights: tuple[float, ...]
    component_densities: tuple[float, ...]
    max_water_fraction: float
    emulsion_onset: float
    interfacial_tension: float
    asphaltenes: float
    resins: float
    estimated: dict[str, str] = field(default_factory=dict)
    lacks: tuple[str, ...] = ()

    def density_at(self, temperature: float) -> float:
        """Density (kg/m³) at ``temperature`` (K)."""
        return self.density / (
            1.0 - self.density_expansion * (self.reference_temperature - temperature)
        )

    def viscosity_at(self, temperature: float) -> float:
        """Kinematic viscosity (m²/s) at ``temperature`` (K)."""
        return self.viscosity * math.exp(
            self.andrade_constant * (1.0 / temperature - 1.0 / self.reference_temperature)
        )


def density_from_api(api: float) -> float:
    """Density (kg/m³) at 60 °F of an oil of API gravity ``api``: 141.5/(API + 131.5) times the
    density of water at 60 °F."""
    return 141.5 / (api + 131.5) * WATER_DENSITY_60F


def api_from_density(density: float) -> float:
    """API gravity of an oil of density ``density`` (kg/m³) at 60 °F."""
    return 141.5 / (density / WATER_DENSITY_60F) - 131.5


def _inside(value: float, limits: tuple[float, float]) -> bool:
    return math.isfinite(value) and limits[0] <= value <= limits[1]


def _points(entries: Iterable[Any], quantity: str, unit: str) -> list[tuple[float, float]]:
    """(value, temperature in K) of a record's measurements (densities, viscosities,
    tensions) that have both."""
    points = []
    for entry in entries or ():
        measured, temperature = getattr(entry, quantity, None), entry.ref_temp
        if measured is None or temperature is None:
            continue
        value = measured.converted_to(unit).value
        kelvin = temperature.converted_to("K").value
        if value is not None and kelvin is not None:
            points.append((float(value), float(kelvin)))
    return sorted(points, key=lambda point: point[1])


def _temperature(measurement: Any, prefer: tuple[str, ...]) -> float | None:
    """A measured temperature in K: its value, else its bounds in the order ``prefer``."""
    if measurement is None or measurement.measurement is None:
        return None
    kelvin = measurement.measurement.converted_to("K")
    for name in ("value", *prefer):
        value = getattr(kelvin, name)
        if value is not None:
            return float(value)
    return None


def _fraction(value: Any) -> float | None:
    if value is None:
        return None
    fraction = value.converted_to("fraction").value
    return None if fraction is None else float(fraction)


class _Builder:
    """Fills an oil's properties one at a time, noting what was estimated and what the record
    lacks."""

    def __init__(self, record: Record) -> None:
        self.record = record
        self.oil: Oil = record.oil
        if not self.oil.sub_samples:
            raise OilError(f"oil record {record.label} has no sample data")
        self.fresh = self.oil.sub_samples[0]
        self.physical = self.fresh.physical_properties
        self.estimated: dict[str, str] = {}
        self.lacks: list[str] = []
        self.density = math.nan  # kg/m³ at the reference temperature, once known

    def refuse(self, what: str, value: float, unit: str) -> OilError:
        return OilError(
            f"oil record {self.record.label}: {what} {value:.6g} {unit} cannot be right"
        )

    def estimate(self, name: str, method: str, *, lacking: bool) -> None:
        self.estimated[name] = method
        if lacking and name not in self.lacks:
            self.lacks.append(name)

    # API and density -------------------------------------------------------------------------

    def api_and_density(self) -> tuple[float, float, float]:
        record_api = self.oil.metadata.API
        api = None if record_api is None else float(record_api)
        api_ok = api is not None and _inside(api, API_RANGE)
        densities = _points(self.physical.densities, "density", "kg/m^3")
        bad = [d for d, _ in densities if not _inside(d, DENSITY_RANGE)]
        if not densities or bad:
            if not api_ok:
                if api is not None:
                    raise self.refuse("API", api, "degrees")
                if bad:
                    raise self.refuse("density", bad[0], "kg/m3")
                raise OilError(
                    f"oil record {self.record.label} has no API or density: evaporation needs "
                    "boiling points estimated from one of them"
                )
            assert api is not None
            why = "the record has none" if not densities else f"the record's {bad[0]:.6g} kg/m3"
            self.estimate(
                "density",
                f"from API: 141.5/(API + 131.5) x {WATER_DENSITY_60F} kg/m3 ({why})",
                lacking=not densities,
            )
            self.estimate(
                "density_expansion",
                f"typical value {DEFAULT_DENSITY_EXPANSION} 1/K (no densities to fit)",
                lacking=True,
            )
            return api, density_from_api(api), DEFAULT_DENSITY_EXPANSION

        density, expansion = self._density_law(densities)
        if api is None or not api_ok:
            if api is not None:
                why = f"the record's API {api:.6g} cannot be right"
            else:
                why = "the record has none"
            self.estimate("api", f"from the density at 15 C ({why})", lacking=api is None)
            api = api_from_density(density)
        return api, density, expansion

    def _density_law(self, densities: list[tuple[float, float]]) -> tuple[float, float]:
        """The density at the reference temperature and the expansion coefficient of the
        record's densities: the reference density is the record's at 15 C, else the straight
        line through its densities (a single one brought to 15 C with the typical
        coefficient); the coefficient is the least-squares fit of the density law to the
        others."""
        temperatures = np.array([t for _, t in densities])
        values = np.array([d for d, _ in densities])
        nearest = int(np.argmin(np.abs(temperatures - REFERENCE_TEMPERATURE)))
        value, temperature = float(values[nearest]), float(temperatures[nearest])
        spread = temperatures.max() - temperatures.min() >= 1.0
        if abs(temperature - REFERENCE_TEMPERATURE) <= AT_REFERENCE:
            density = value
        else:
            if spread:
                line = np.polyfit(temperatures, values, 1)
                density = float(np.polyval(line, REFERENCE_TEMPERATURE))
            else:
                density = value * (
                    1.0 - DEFAULT_DENSITY_EXPANSION * (REFERENCE_TEMPERATURE - temperature)
                )
            self.estimate(
                "density",
                f"the record's densities brought to 15 C (nearest at {temperature:.2f} K)",
                lacking=False,
            )
        if not spread:
            self.estimate(
                "density_expansion",
                f"typical value {DEFAULT_DENSITY_EXPANSION} 1/K (a single density)",
                lacking=True,
            )
            return density, DEFAULT_DENSITY_EXPANSION
        # density / rho(T) = 1 - k (T_ref - T): a line through the origin in T_ref - T.
        x = REFERENCE_TEMPERATURE - temperatures
        y = 1.0 - density / values
        fitted = float(np.dot(x, y) / np.dot(x, x))
        if _inside(fitted, EXPANSION_RANGE):
            return density, fitted
        self.estimate(
            "density_expansion",
            f"typical value {DEFAULT_DENSITY_EXPANSION} 1/K (the record's densities give "
            f"{fitted:.3g} 1/K)",
            lacking=False,
        )
        return density, DEFAULT_DENSITY_EXPANSION

    # Viscosity -------------------------------------------------------------------------------

    def viscosity(self, density_at: Any) -> tuple[float, float]:
        points = dict(
            (t, v) for v, t in _points(self.physical.kinematic_viscosities, "viscosity", "m^2/s")
        )
        for mu, t in _points(self.physical.dynamic_viscosities, "viscosity", "Pa s"):
            points.setdefault(t, mu / density_at(t))
        if not points:
            raise OilError(
                f"oil record {self.record.label} has no viscosity: emulsification, spreading "
                "and natural dispersion need one"
            )
        for t, v in points.items():
            if not _inside(v, VISCOSITY_RANGE):
                raise self.refuse(f"kinematic viscosity at {t:.2f} K", v, "m2/s")
        temperatures = np.array(sorted(points))
        values = np.array([points[t] for t in temperatures])
        nearest = int(np.argmin(np.abs(temperatures - REFERENCE_TEMPERATURE)))
        if len(points) >= 2:
            falls = bool(np.all(np.diff(values) < 0))
            x = 1.0 / temperatures - 1.0 / REFERENCE_TEMPERATURE
            constant, log_ref = (float(c) for c in np.polyfit(x, np.log(values), 1))
            if falls and _inside(constant, ANDRADE_RANGE):
                if abs(temperatures[nearest] - REFERENCE_TEMPERATURE) > AT_REFERENCE:
                    self.estimate(
                        "viscosity",
                        "Andrade law fitted to the record's viscosities, at 15 C",
                        lacking=False,
                    )
                return math.exp(log_ref), constant
            why = (
                "do not fall with temperature"
                if not falls
                else f"give an Andrade constant of {constant:.4g} K"
            )
            kept = f"the record's viscosities {why}: the one nearest 15 C kept, "
            lacking = False
        else:
            kept, lacking = "", True
        constant, method = self._default_andrade()
        self.estimate("andrade_constant", kept + method, lacking=lacking)
        value, temperature = float(values[nearest]), float(temperatures[nearest])
        if abs(temperature - REFERENCE_TEMPERATURE) > AT_REFERENCE:
            self.estimate(
                "viscosity",
                f"the record's viscosity at {temperature:.2f} K brought to 15 C by the Andrade law",
                lacking=False,
            )
            value *= math.exp(constant * (1.0 / REFERENCE_TEMPERATURE - 1.0 / temperature))
        return value, constant

    def _default_andrade(self) -> tuple[float, str]:
        from adios_db.computation.physical_properties import KinematicViscosity

        product = self.oil.metadata.product_type
        if product in KinematicViscosity.slope_intercept_kv2:
            constant = float(KinematicViscosity.default_kv2(self.density, product))
            if _inside(constant, ANDRADE_RANGE):
                return constant, f"adios-db's fit over its records of type {product!r}"
        return (
            DEFAULT_ANDRADE_CONSTANT,
            f"ADIOS2's {DEFAULT_ANDRADE_CONSTANT:g} K (a single viscosity)",
        )

    # Everything --------------------------------------------------------------------------------

    def build(self) -> OilProperties:
        from adios_db.computation import estimations as est
        from adios_db.computation import physical_properties as pp

        record = self.record
        api, self.density, expansion = self.api_and_density()

        def density_at(t: float) -> float:
            return self.density / (1.0 - expansion * (REFERENCE_TEMPERATURE - t))

        viscosity, andrade = self.viscosity(density_at)

        pour_point = _temperature(self.physical.pour_point, ("max_value", "min_value"))
        if pour_point is None or not _inside(pour_point, POUR_POINT_RANGE):
            why = "none" if pour_point is None else f"{pour_point:.6g} K"
            self.estimate(
                "pour_point",
                f"from the viscosity, ADIOS2 (adios-db pour_point_from_kvis; the record's: {why})",
                lacking=pour_point is None,
            )
            pour_point = float(est.pour_point_from_kvis(viscosity, REFERENCE_TEMPERATURE))

        flash_point = _temperature(self.physical.flash_point, ("min_value", "max_value"))
        if flash_point is None or not _inside(flash_point, FLASH_POINT_RANGE):
            why = "none" if flash_point is None else f"{flash_point:.6g} K"
            self.estimate(
                "flash_point",
                "from API, Chang, Pashikanti & Liu 2012 (adios-db flash_point_from_api; the "
                f"record's: {why})",
                lacking=flash_point is None,
            )
            flash_point = float(est.flash_point_from_api(api))

        tension = self._tension(api, est)
        resins, asphaltenes = self._inert(viscosity, est)
        components = self._components(api, resins, asphaltenes, est)

        oil = copy.deepcopy(self.oil)
        oil.metadata.API = api
        max_water = pp.max_water_fraction_emulsion(oil)
        stabilities = {
            emulsion.visual_stability
            for sample in oil.sub_samples
            for emulsion in (sample.environmental_behavior.emulsions or ())
        }
        if max_water is None and stabilities and stabilities <= {"Unstable", "Did not form"}:
            self.estimate(
                "max_water_fraction",
                "0: the record's emulsions are all unstable or did not form",
                lacking=False,
            )
            max_water = 0.0
        elif max_water is None or not 0.0 <= max_water < 1.0:
            self.estimate(
                "max_water_fraction",
                "from density and viscosity, ADIOS2 (adios-db emul_water)",
                lacking=max_water is None,
            )
            max_water = float(est.emul_water(self.density, viscosity))
        self.estimate(
            "emulsion_onset",
            "ADIOS2's Bullwinkle fraction from asphaltenes and API; 1 (never) for refined "
            "products (adios-db bullwinkle_fraction)",
            lacking=True,
        )
        onset = float(pp.bullwinkle_fraction(oil))

        boiling, fractions, weights, densities = components
        return OilProperties(
            oil_id=record.oil_id,
            name=record.name,
            source=record.source,
            api=float(api),
            density=float(self.density),
            reference_temperature=REFERENCE_TEMPERATURE,
            density_expansion=float(expansion),
            viscosity=float(viscosity),
            andrade_constant=float(andrade),
            pour_point=float(pour_point),
            flash_point=float(flash_point),
            boiling_points=boiling,
            mass_fractions=fractions,
            molecular_weights=weights,
            component_densities=densities,
            max_water_fraction=float(max_water),
            emulsion_onset=onset,
            interfacial_tension=tension,
            asphaltenes=fractions[-1],
            resins=fractions[-2],
            estimated=dict(self.estimated),
            lacks=tuple(self.lacks),
        )

    def _tension(self, api: float, est: Any) -> float:
        for name in ("interfacial_tension_seawater", "interfacial_tension_water"):
            points = _points(getattr(self.physical, name), "tension", "N/m")
            if points:
                value, _ = min(points, key=lambda p: abs(p[1] - REFERENCE_TEMPERATURE))
                if not _inside(value, TENSION_RANGE):
                    raise self.refuse("interfacial tension", value, "N/m")
                if name != "interfacial_tension_seawater":
                    self.estimate(
                        "interfacial_tension",
                        "the record's oil-fresh water tension (none with seawater)",
                        lacking=False,
                    )
                return value
        self.estimate(
            "interfacial_tension",
            "from API (adios-db oil_water_surface_tension_from_api)",
            lacking=True,
        )
        return float(est.oil_water_surface_tension_from_api(api))

    def _inert(self, viscosity: float, est: Any) -> tuple[float, float]:
        sara = self.fresh.SARA
        resins = _fraction(sara.resins)
        asphaltenes = _fraction(sara.asphaltenes)
        for name, value in (("resins", resins), ("asphaltenes", asphaltenes)):
            if value is not None and not 0.0 <= value <= 1.0:
                raise self.refuse(f"{name} fraction", value, "")
        if resins is None:
            self.estimate(
                "resins",
                "from density and viscosity, Fingas (adios-db resin_fraction)",
                lacking=True,
            )
            resins = float(est.resin_fraction(self.density, viscosity))
        if asphaltenes is None:
            self.estimate(
                "asphaltenes",
                "from density and viscosity, Fingas (adios-db asphaltene_fraction)",
                lacking=True,
            )
            asphaltenes = float(est.asphaltene_fraction(self.density, viscosity, resins))
        if resins + asphaltenes > 1.0:
            raise self.refuse("resins and asphaltenes together", resins + asphaltenes, "")
        return resins, asphaltenes

    def _cuts(self, api: float) -> tuple[np.ndarray, np.ndarray]:
        """Boiling points and mass fractions of the volatile cuts (summing to 1)."""
        from adios_db.computation.gnome_oil import normalized_cut_values
        from adios_db.computation.physical_properties import get_distillation_cuts

        oil = copy.deepcopy(self.oil)
        oil.metadata.API = api
        cuts = get_distillation_cuts(oil)
        usable = [(f, t) for f, t in cuts if f is not None and t is not None and 0.0 <= f <= 1.0]
        plausible = (
            len(usable) >= 2
            and len(usable) == len(cuts)
            and all(_inside(t, BOILING_POINT_RANGE) for _, t in usable)
            and all(b[0] > a[0] and b[1] > a[1] for a, b in itertools.pairwise(usable))
        )
        if plausible:
            method = f"Jones 1997 pseudo-components from {_GRID_CUTS}"
        else:
            why = "the record has none" if not cuts else "the record's cuts cannot be right"
            method = f"{_API_CUTS} ({why})"
            sample = oil.sub_samples[0]
            sample.distillation_data.cuts = []
            sample.distillation_data.fraction_recovered = None
            # The API estimate is made for crudes; adios-db refuses it for other products.
            oil.metadata.product_type = "Crude Oil NOS"
        try:
            temperatures, fractions = normalized_cut_values(oil)
        except (ValueError, ZeroDivisionError) as error:
            raise OilError(f"oil record {self.record.label}: distillation data: {error}") from None
        self.estimate("boiling_points", method, lacking=not plausible)
        return np.asarray(temperatures, float), np.asarray(fractions, float)

    def _components(
        self, api: float, resins: float, asphaltenes: float, est: Any
    ) -> tuple[tuple[float, ...], tuple[float, ...], tuple[float, ...], tuple[float, ...]]:
        temperatures, cut_mass = self._cuts(api)
        saturates = _fraction(self.fresh.SARA.saturates)
        saturate_mass = np.asarray(
            est.saturate_mass_fraction(cut_mass, temperatures, saturates), float
        )
        aromatic_mass = cut_mass - saturate_mass
        # The resins and asphaltenes come out of the heaviest cuts, aromatics first.
        inert = resins + asphaltenes
        for part in (aromatic_mass, saturate_mass):
            for i in range(len(part) - 1, -1, -1):
                taken = min(part[i], inert)
                part[i] -= taken
                inert -= taken
        self.estimated["mass_fractions"] = (
            "saturates and aromatics of each cut, Jones (adios-db saturate_mass_fraction), "
            "less the resins and asphaltenes from the heaviest cuts"
        )
        self.estimated["molecular_weights"] = (
            "from boiling points, Riazi 2005 eq. 2.48 (adios-db saturate_mol_wt, "
            "aromatic_mol_wt); resins 0.8, asphaltenes 1.0 kg/mol"
        )
        self.estimated["component_densities"] = (
            "from boiling points and Watson factors 12 and 10, Riazi 2005 eq. 2.13 (adios-db "
            "saturate_densities, aromatic_densities); resins and asphaltenes 1100 kg/m3"
        )
        boiling: list[float] = []
        fractions: list[float] = []
        weights: list[float] = []
        densities: list[float] = []
        for i, temperature in enumerate(temperatures):
            t = np.array([temperature])
            for mass, weight, rho in (
                (saturate_mass[i], est.saturate_mol_wt(t), est.saturate_densities(t)),
                (aromatic_mass[i], est.aromatic_mol_wt(t), est.aromatic_densities(t)),
            ):
                if mass > 0.0:
                    boiling.append(float(temperature))
                    fractions.append(float(mass))
                    weights.append(float(weight[0]) / 1000.0)
                    densities.append(float(rho[0]))
        boiling += [math.inf, math.inf]
        fractions += [resins, asphaltenes]
        weights += [RESIN_MOLECULAR_WEIGHT, ASPHALTENE_MOLECULAR_WEIGHT]
        densities += [RESIN_DENSITY, ASPHALTENE_DENSITY]
        total = math.fsum(fractions)
        if not total > 0:
            raise OilError(f"oil record {self.record.label}: its components have no mass")
        fractions = [f / total for f in fractions]
        return tuple(boiling), tuple(fractions), tuple(weights), tuple(densities)


def oil_properties(record: Record) -> OilProperties:
    """The properties of the oil of ``record``: see :class:`OilProperties`."""
    return _Builder(record).build()
