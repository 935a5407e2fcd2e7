"""An amount of a named oil spilled on forcing: split over the run's particles, weathered step
by step, stranded on the coast and refloated, and counted in a mass budget.

``SpillSetup`` is what every simulator of a run or an ensemble shares: the oil's properties,
the amount, the particles it is split over, how the release runs and the sea it weathers in.
``Spill`` follows one simulator: after every step it

1. gives the particles released in the step their mass of fresh oil (``release``);
2. strands the particles a coast stopped: they leave the simulator and stay on their coastal
   cell with their oil, up to the cell's capacity (``strand``);
3. refloats stranded particles, each with the probability ``1 - 2^(-dt / half-life)`` per step,
   drawn from a Philox stream keyed by the simulator's seed and the step, one draw per stranded
   particle in the order of their numbers (``refloat``);
4. counts the particles that left the map, whose oil is counted apart from then on;
5. weathers the oil afloat for the step, in the wind, waves, temperature and salinity at each
   particle's cell (``kelvane_lab._native.Weathering``);
6. sets the cell's capacity in particles to what the terminal thickness allows over a cell's
   area at the afloat particles' mean emulsion volume, so that the spill's footprint does not
   depend on the particle count.

The budget is exact: at every snapshot, afloat + stranded + left the map + evaporated +
dispersed equals the mass released, to rounding.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass, field

import numpy as np

from kelvane_lab import _native

__all__ = ["BUDGET", "Environment", "Spill", "SpillSetup", "SpillSnapshot"]

#: The parts of the mass budget, in the order the outputs show them.
BUDGET = ("released", "afloat", "evaporated", "dispersed", "stranded", "left_map")

#: The largest cap in particles a cell takes (the simulator's counts are 32-bit).
_CAP_LIMIT = 2**31 - 1


@dataclass(frozen=True)
class Environment:
    """The sea a spill weathers in, at a time (ns since the epoch) on some of the map's cells
    (flat row-major indices): ``wind_speed(t, cells)`` the 10 m wind speed (m/s),
    ``wave_height(t, cells)`` the significant wave height (m) or None to take it from the
    wind, ``temperature(t, cells)`` the sea temperature (K) and ``water_density(t, cells)`` the
    sea water's density (kg/m³); each returns an array of the cells' shape, or a number for a
    uniform value."""

    wind_speed: Callable[[int, np.ndarray], np.ndarray | float]
    wave_height: Callable[[int, np.ndarray], np.ndarray | float] | None
    temperature: Callable[[int, np.ndarray], np.ndarray | float]
    water_density: Callable[[int, np.ndarray], np.ndarray | float]
    #: Words for the outputs: where each input comes from.
    sources: dict[str, str] = field(default_factory=dict)


@dataclass(frozen=True)
class SpillSetup:
    """What every simulator of a spill shares."""

    properties: object  # kelvane_lab.oil.properties.OilProperties
    amount_text: str
    mass: float  # kg released in all
    volume: float  # m³ of fresh oil at 15 °C
    particles: int
    release_steps: int  # steps the release runs over (1: all in the first step)
    step: float  # s
    sources: int
    processes: tuple[str, ...]
    terminal_thickness: float  # m
    refloat_half_life: float  # s
    coast_capacity: float | None  # kg per coastal cell
    threshold: float  # kg m-2 above which a cell is oiled
    cell_area: np.ndarray  # (rows, cols) m²
    coastal: np.ndarray  # (rows, cols) bool: water cells beside land
    environment: Environment

    @property
    def particle_mass(self) -> float:
        return self.mass / self.particles

    @property
    def particle_volume(self) -> float:
        return self.volume / self.particles

    @property
    def flow(self) -> float:
        """Particles each source emits per step while the release runs (the first particle of
        each source is on it at the reset)."""
        return (self.particles - self.sources) / (self.sources * self.release_steps)

    @property
    def fuel(self) -> int:
        """Particles the sources emit after the reset, in all."""
        return self.particles - self.sources

    def cap_for(self, particle_volume: float) -> int:
        """Particles a cell holds: the terminal thickness over a cell's mean area, in particles
        of ``particle_volume`` (m³) each, at least one."""
        if not particle_volume > 0:
            return _CAP_LIMIT
        held = self.terminal_thickness * float(self.cell_area.mean()) / particle_volume
        return int(min(max(math.floor(held), 1), _CAP_LIMIT))

    def new_spill(
        self,
        sim: _native.Simulator,
        start: int,
        seed: int,
        threads: int = 1,
        entry_steps: np.ndarray | None = None,
    ) -> Spill:
        """The spill of ``sim``'s particles from ``start`` (ns), its refloating drawn from
        ``seed``, weathered on ``threads`` threads (the same bits on any number).
        ``entry_steps``: of particles that enter the sea at steps of their own (releases at
        places and times), the step of each, non-decreasing with their numbers; by default the
        simulator's sources release them."""
        return Spill(self, sim, start, seed, threads, entry_steps)


@dataclass(frozen=True)
class SpillSnapshot:
    """The spill at a snapshot: the budget (kg), the afloat oil's state, the oil per cell, and
    each particle's oil (in the order of the snapshot's particles: those in the simulator, then
    the stranded ones)."""

    budget: dict[str, float]
    water_fraction: float
    viscosity: float
    density: float
    oiled_area: float  # m²
    surface_density: np.ndarray  # (rows, cols) g m-2 of oil afloat
    thickness: np.ndarray  # (rows, cols) µm, emulsion volume afloat over the cell's area
    stranded_mass: np.ndarray  # (rows, cols) kg of oil stranded
    stranded_positions: np.ndarray  # (2, S)
    stranded_ids: np.ndarray  # (S,)
    particle_mass: np.ndarray  # kg of oil, by the particles of the snapshot in order
    particle_water_fraction: np.ndarray


def _iso(time: int) -> str:
    return str(np.datetime64(time, "ns").astype("datetime64[s]")).replace("T", " ") + " UTC"


class Spill:
    """One simulator's spill: its particles' oil, stranded particles and budget."""

    def __init__(
        self,
        setup: SpillSetup,
        sim: _native.Simulator,
        start: int,
        seed: int,
        threads: int = 1,
        entry_steps: np.ndarray | None = None,
    ) -> None:
        props = setup.properties
        self.setup = setup
        self.sim = sim
        self.entry_steps = entry_steps
        self.steps_done = 0
        self.start = start
        self.seed = seed
        self.rows, self.cols = setup.cell_area.shape
        processes = set(setup.processes)
        self.weathering = _native.Weathering(
            setup.particles,
            np.asarray(props.boiling_points, dtype=np.float64),  # type: ignore[attr-defined]
            # The kernel takes g/mol.
            np.asarray(props.molecular_weights, dtype=np.float64) * 1e3,  # type: ignore[attr-defined]
            np.asarray(props.component_densities, dtype=np.float64),  # type: ignore[attr-defined]
            np.asarray(props.mass_fractions, dtype=np.float64),  # type: ignore[attr-defined]
            density=props.density,  # type: ignore[attr-defined]
            reference_temperature=props.reference_temperature,  # type: ignore[attr-defined]
            density_expansion=props.density_expansion,  # type: ignore[attr-defined]
            viscosity=props.viscosity,  # type: ignore[attr-defined]
            andrade_constant=props.andrade_constant,  # type: ignore[attr-defined]
            max_water_fraction=props.max_water_fraction,  # type: ignore[attr-defined]
            emulsion_onset=props.emulsion_onset,  # type: ignore[attr-defined]
            interfacial_tension=props.interfacial_tension,  # type: ignore[attr-defined]
            evaporation="evaporation" in processes,
            emulsification="emulsification" in processes,
            dispersion="dispersion" in processes,
            spreading="spreading" in processes,
            terminal_thickness=setup.terminal_thickness,
            threads=threads,
        )
        self.released = 0
        self.left = np.zeros(setup.particles, dtype=bool)
        self.stranded_ids = np.zeros(0, dtype=np.int64)
        self.stranded_positions = np.zeros((2, 0), dtype=np.float64)
        self.refloat_probability = 1.0 - 2.0 ** (-setup.step / setup.refloat_half_life)
        # The most oil each cell held stranded at the end of any step so far (kg).
        self.peak_stranded = np.zeros((self.rows, self.cols), dtype=np.float64)
        self._release_new()

    # -- the steps -------------------------------------------------------------------------

    def after_step(self, done: int) -> None:
        """What the spill does after the simulator's step ``done`` (1 the first)."""
        began = self.start + round((done - 1) * self.setup.step * 1e9)
        self.steps_done = done
        self._release_new()
        self._strand()
        self._refloat(done)
        # The particles afloat, in the simulator's order: the same until the next step.
        afloat = np.asarray(self.sim.particle_ids, dtype=np.int64)
        self._count_left(afloat)
        self._weather(began, afloat)
        self.sim.cap = self.setup.cap_for(self._mean_volume(afloat))
        if self.stranded_ids.size:
            np.maximum(self.peak_stranded, self._stranded_cell_mass(), out=self.peak_stranded)

    def _released(self) -> int:
        """The particles in the sea so far, numbered 0 to that count less one: those the sources
        emitted, or those whose steps have come."""
        if self.entry_steps is None:
            return int(self.sim.released)
        return int(np.searchsorted(self.entry_steps, self.steps_done, side="right"))

    def _release_new(self) -> None:
        released = self._released()
        if released <= self.released:
            return
        ids = np.arange(self.released, released, dtype=np.int64)
        # A batch spreads as the spill of its own volume: the oil released in the same step.
        volume = ids.size * self.setup.particle_volume
        self.weathering.release(ids, self.setup.particle_mass, volume)
        self.released = released

    def _strand(self) -> None:
        stopped = np.flatnonzero(np.asarray(self.sim.stopped))
        if stopped.size == 0:
            return
        if self.setup.coast_capacity is not None:
            stopped = self._within_capacity(stopped)
            if stopped.size == 0:
                return
        positions, ids = self.sim.take_particles(stopped.astype(np.int64))
        self.stranded_ids = np.concatenate([self.stranded_ids, ids])
        self.stranded_positions = np.concatenate([self.stranded_positions, positions], axis=1)

    def _within_capacity(self, stopped: np.ndarray) -> np.ndarray:
        """The stopped particles whose oil the coast still holds, in the order of their
        numbers; the others stay afloat."""
        capacity = self.setup.coast_capacity
        assert capacity is not None
        held = self._stranded_cell_mass().ravel()
        ids = np.asarray(self.sim.particle_ids)[stopped]
        cells = self._cells(np.asarray(self.sim.positions)[:, stopped])
        mass = self.weathering.mass[ids]
        keep = np.zeros(stopped.size, dtype=bool)
        for k in np.argsort(ids, kind="stable"):
            if held[cells[k]] + mass[k] <= capacity:
                held[cells[k]] += mass[k]
                keep[k] = True
        return stopped[keep]

    def _refloat(self, done: int) -> None:
        count = self.stranded_ids.size
        if count == 0:
            return
        order = np.argsort(self.stranded_ids, kind="stable")
        stream = np.random.Generator(
            np.random.Philox(key=self.seed & (2**64 - 1), counter=[done, 0, 0, 0])
        )
        draws = np.empty(count)
        draws[order] = stream.random(count)
        afloat = draws < self.refloat_probability
        if not afloat.any():
            return
        back = order[afloat[order]]
        self.sim.put_particles(
            np.ascontiguousarray(self.stranded_positions[:, back]), self.stranded_ids[back]
        )
        kept = ~afloat
        self.stranded_ids = self.stranded_ids[kept]
        self.stranded_positions = self.stranded_positions[:, kept]

    def _count_left(self, afloat: np.ndarray) -> None:
        present = np.zeros(self.setup.particles, dtype=bool)
        present[afloat] = True
        present[self.stranded_ids] = True
        present[self.released :] = True
        self.left |= ~present

    def _weather(self, time: int, ids: np.ndarray) -> None:
        if ids.size == 0:
            return
        cells = self._cells(np.asarray(self.sim.positions))
        # Particles in one cell meet the same sea: handed to the kernel together, they share
        # what the conditions alone give (the results are the same bits in any order).
        order = np.argsort(cells, kind="stable")
        ids, cells = ids[order], cells[order]
        # The sea is taken once per occupied cell and spread over its particles.
        starts = np.flatnonzero(np.r_[True, cells[1:] != cells[:-1]])
        occupied = cells[starts]
        counts = np.diff(np.r_[starts, cells.size])
        env = self.setup.environment

        def spread(values: np.ndarray | float) -> np.ndarray:
            return np.repeat(self._sample(values, occupied), counts)

        wind = spread(env.wind_speed(time, occupied))
        waves = (
            np.full(ids.size, np.nan)
            if env.wave_height is None
            else spread(env.wave_height(time, occupied))
        )
        temperature = spread(env.temperature(time, occupied))
        density = spread(env.water_density(time, occupied))
        try:
            self.weathering.step(ids, wind, waves, temperature, density, self.setup.step)
        except ValueError as error:
            # The sea a particle met that the weathering cannot take (an oil denser than the
            # water there, which would sink): one line naming the oil.
            from kelvane_lab.scenarios.settings.declarations import ScenarioError

            name = getattr(self.setup.properties, "name", "the oil")
            raise ScenarioError(f"{name} cannot weather at {_iso(time)}: {error}") from None

    # -- reading the state -----------------------------------------------------------------

    def _cells(self, positions: np.ndarray) -> np.ndarray:
        cells = np.asarray(positions).astype(np.intp)
        return np.asarray(cells[0] * self.cols + cells[1])

    def _sample(self, values: np.ndarray | float, cells: np.ndarray) -> np.ndarray:
        """Values at ``cells`` as the kernel takes them: a number spread over them."""
        if np.ndim(values) == 0:
            return np.full(cells.size, float(values))
        return np.ascontiguousarray(values, dtype=np.float64)

    def _mean_volume(self, ids: np.ndarray) -> float:
        if ids.size == 0:
            return self.setup.particle_volume
        return float(self.weathering.mean_volume(ids))

    def _stranded_cell_mass(self) -> np.ndarray:
        cells = self._cells(self.stranded_positions)
        mass = self.weathering.mass[self.stranded_ids]
        return np.bincount(cells, weights=mass, minlength=self.rows * self.cols).reshape(
            self.rows, self.cols
        )

    def snapshot(self) -> SpillSnapshot:
        w = self.weathering
        mass, volume = w.mass, w.volume
        ids = np.asarray(self.sim.particle_ids)
        afloat_mass = mass[ids]
        cells = self._cells(np.asarray(self.sim.positions))
        size = self.rows * self.cols
        area = self.setup.cell_area
        on_cells = np.bincount(cells, weights=afloat_mass, minlength=size).reshape(area.shape)
        thick = np.bincount(cells, weights=volume[ids], minlength=size).reshape(area.shape)
        surface = on_cells / area  # kg m-2
        afloat = float(afloat_mass.sum())
        budget = {
            "released": self.released * self.setup.particle_mass,
            "afloat": afloat,
            "evaporated": float(w.evaporated.sum()),
            "dispersed": float(w.dispersed.sum()),
            "stranded": float(mass[self.stranded_ids].sum()),
            "left_map": float(mass[self.left].sum()),
        }
        water = w.water_fraction
        weights = afloat_mass if afloat > 0 else None

        def mean(values: np.ndarray) -> float:
            if ids.size == 0:
                return math.nan
            return float(np.average(values[ids], weights=weights))

        stranded_ids = self.stranded_ids.copy()
        order = np.concatenate([ids, stranded_ids]).astype(np.int64)
        return SpillSnapshot(
            budget=budget,
            water_fraction=mean(water),
            viscosity=mean(w.viscosity),
            density=mean(w.density),
            oiled_area=float(area[surface >= self.setup.threshold].sum()),
            surface_density=(surface * 1e3).astype(np.float32),
            thickness=(thick / area * 1e6).astype(np.float32),
            stranded_mass=self._stranded_cell_mass().astype(np.float32),
            stranded_positions=self.stranded_positions.copy(),
            stranded_ids=stranded_ids,
            particle_mass=mass[order],
            particle_water_fraction=water[order],
        )
