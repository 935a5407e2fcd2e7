"""Compiled helpers of kelvane_lab: map files, scenario bookkeeping, the tasks behind the
environments, the scenario layer's simulator and the weathering of oil."""

from collections.abc import Callable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

class SpillMapConfig:
    # The fields, written from SpillMapConfig.fields() by python -m
    # kelvane_lab.envs.config_reference python/kelvane_lab/_native.pyi:
    # spill-map-config-stub:begin
    n_agents: int
    view_radius: int
    sensor_radius: int
    num_sources: int
    start_distance: int
    wind_strength: float
    warmup_steps: int
    max_episode_steps: int
    coverage_goal: float
    step_cost: float
    land_penalty: float
    team_weight: float
    source_edge_margin: int
    dt: float
    kw: float
    kc: float
    gamma: float
    flow: float
    max_contamination_value: int
    source_fuel: int
    triangular: bool
    coverage_reward: bool
    sensed_channel: bool
    # spill-map-config-stub:end
    def __init__(self) -> None: ...
    def validate(self) -> None: ...
    @staticmethod
    def fields() -> list[dict[str, Any]]: ...

def generate_map(
    seed: int,
    *,
    rows: int = 64,
    cols: int = 64,
    land_fraction: float = 0.35,
    roughness: float = 0.5,
) -> npt.NDArray[np.int32]: ...

class ProceduralLevels:
    def __init__(
        self,
        *,
        rows: int = 64,
        cols: int = 64,
        land_fraction: float = 0.35,
        roughness: float = 0.5,
        first: int = 0,
        count: int = 1,
    ) -> None: ...
    @property
    def rows(self) -> int: ...
    @property
    def cols(self) -> int: ...
    @property
    def land_fraction(self) -> float: ...
    @property
    def roughness(self) -> float: ...
    @property
    def first(self) -> int: ...
    @property
    def count(self) -> int: ...

class SpillMapTask:
    def __init__(
        self, maps: Sequence[npt.ArrayLike] | ProceduralLevels, config: SpillMapConfig
    ) -> None: ...
    def reset(
        self,
        seed: int | None = None,
        start_distance: int | None = None,
        num_sources: int | None = None,
        wind_strength: float | None = None,
    ) -> tuple[npt.NDArray[np.float32], dict[str, float | int]]: ...
    def step(
        self, actions: npt.NDArray[np.int32]
    ) -> tuple[
        npt.NDArray[np.float32], npt.NDArray[np.float32], bool, bool, dict[str, float | int]
    ]: ...
    @property
    def n_agents(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def window(self) -> int: ...
    @property
    def map_count(self) -> int: ...
    @property
    def config(self) -> SpillMapConfig: ...
    @property
    def positions(self) -> list[list[int]]: ...
    @property
    def own_shares(self) -> list[float]: ...
    @property
    def team_share(self) -> float: ...
    @property
    def map_index(self) -> int: ...
    @property
    def level(self) -> int: ...
    @property
    def first_detection_step(self) -> int: ...
    @property
    def map_codes(self) -> npt.NDArray[np.int32]: ...
    def density(self) -> npt.NDArray[np.float32]: ...
    def sensed(self) -> npt.NDArray[np.bool_]: ...

class SpillMapAsync:
    def __init__(
        self,
        maps: Sequence[npt.ArrayLike] | ProceduralLevels,
        config: SpillMapConfig,
        num_envs: int,
        batch_size: int,
        num_threads: int,
        autoreset: str = "NextStep",
        observation_dtype: str = "float32",
    ) -> None: ...
    def reset(
        self,
        seeds: list[int | None] | None = None,
        start_distance: int | None = None,
        num_sources: int | None = None,
        wind_strength: float | None = None,
    ) -> None: ...
    def send(self, env_ids: list[int], actions: list[int]) -> None: ...
    def recv(self) -> dict[str, Any]: ...
    @property
    def batch_size(self) -> int: ...

class SpillMapBatch:
    def __init__(
        self,
        maps: Sequence[npt.ArrayLike] | ProceduralLevels,
        config: SpillMapConfig,
        num_envs: int,
        num_threads: int,
        autoreset: str = "NextStep",
        observation_dtype: str = "float32",
    ) -> None: ...
    def reset(
        self,
        seeds: list[int | None] | None = None,
        start_distance: int | None = None,
        num_sources: int | None = None,
        wind_strength: float | None = None,
        mask: npt.NDArray[np.bool_] | None = None,
    ) -> tuple[npt.NDArray[np.float32 | np.uint8], dict[str, npt.NDArray[Any]]]: ...
    def step(
        self, actions: npt.NDArray[np.integer]
    ) -> tuple[
        npt.NDArray[np.float32 | np.uint8],
        npt.NDArray[np.float64],
        npt.NDArray[np.bool_],
        npt.NDArray[np.bool_],
        dict[str, npt.NDArray[Any]],
        dict[str, npt.NDArray[Any]] | None,
    ]: ...
    def episodes(self) -> dict[str, npt.NDArray[Any]] | None: ...
    def with_task(self, env: int, fn: Callable[[SpillMapTask], Any]) -> Any: ...
    @property
    def num_envs(self) -> int: ...
    @property
    def num_threads(self) -> int: ...
    @property
    def n_agents(self) -> int: ...
    @property
    def autoreset(self) -> str: ...

class Simulator:
    def __init__(
        self,
        codes: npt.ArrayLike,
        *,
        dt: float,
        kw: float,
        kc: float,
        gamma: float,
        flow: float,
        number_of_sources: int,
        max_contamination_value: int,
        source_fuel: int,
        random_seed: int,
        triangular: bool,
        drift: str,
    ) -> None: ...
    def reset(self, seed: int, source_points: npt.ArrayLike) -> None: ...
    def set_drift(self, row: npt.ArrayLike, column: npt.ArrayLike) -> None: ...
    def set_records(
        self,
        row_earlier: npt.ArrayLike,
        column_earlier: npt.ArrayLike,
        row_later: npt.ArrayLike,
        column_later: npt.ArrayLike,
    ) -> None: ...
    def interpolate(self, weight: float) -> None: ...
    def step(self) -> None: ...
    def mark_arrivals(self, first: npt.NDArray[np.int32], step: int) -> None: ...
    def normalized_density(self, gaussian: bool = True) -> npt.NDArray[np.float64]: ...
    def take_particles(
        self, indices: npt.ArrayLike
    ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]: ...
    def put_particles(self, positions: npt.ArrayLike, ids: npt.ArrayLike) -> None: ...
    @property
    def cap(self) -> int: ...
    @cap.setter
    def cap(self, value: int) -> None: ...
    @property
    def flow(self) -> float: ...
    @flow.setter
    def flow(self, value: float) -> None: ...
    @property
    def fuel(self) -> int: ...
    @fuel.setter
    def fuel(self, value: int) -> None: ...
    @property
    def positions(self) -> npt.NDArray[np.float64]: ...
    @property
    def density(self) -> npt.NDArray[np.int32]: ...
    @property
    def source_points(self) -> npt.NDArray[np.int32]: ...
    @property
    def particle_ids(self) -> npt.NDArray[np.int64]: ...
    @property
    def stopped(self) -> npt.NDArray[np.bool_]: ...
    @property
    def released(self) -> int: ...
    @property
    def wind(self) -> npt.NDArray[np.float64]: ...
    @property
    def drift_row(self) -> npt.NDArray[np.float64]: ...
    @property
    def drift_column(self) -> npt.NDArray[np.float64]: ...
    @property
    def rows(self) -> int: ...
    @property
    def cols(self) -> int: ...

def read_map(path: str) -> npt.NDArray[np.int32]: ...
def mark_arrivals(
    positions: npt.NDArray[np.float64],
    first: npt.NDArray[np.int32],
    rows: int,
    cols: int,
    step: int,
) -> None: ...

class Weathering:
    def __init__(
        self,
        particles: int,
        boiling_points: npt.ArrayLike,
        molecular_weights: npt.ArrayLike,
        component_densities: npt.ArrayLike,
        mass_fractions: npt.ArrayLike,
        *,
        density: float,
        reference_temperature: float,
        density_expansion: float,
        viscosity: float,
        andrade_constant: float,
        max_water_fraction: float,
        emulsion_onset: float,
        interfacial_tension: float,
        evaporation: bool = True,
        emulsification: bool = True,
        dispersion: bool = True,
        spreading: bool = True,
        terminal_thickness: float = 1e-4,
        threads: int = 1,
    ) -> None: ...
    def release(self, ids: npt.ArrayLike, mass: float, spill_volume: float) -> None: ...
    def step(
        self,
        ids: npt.ArrayLike,
        wind_speed: npt.ArrayLike,
        wave_height: npt.ArrayLike,
        water_temperature: npt.ArrayLike,
        water_density: npt.ArrayLike,
        dt: float,
    ) -> None: ...
    def mean_volume(self, ids: npt.ArrayLike) -> float: ...
    @property
    def mass(self) -> npt.NDArray[np.float64]: ...
    @property
    def evaporated(self) -> npt.NDArray[np.float64]: ...
    @property
    def dispersed(self) -> npt.NDArray[np.float64]: ...
    @property
    def water_fraction(self) -> npt.NDArray[np.float64]: ...
    @property
    def density(self) -> npt.NDArray[np.float64]: ...
    @property
    def viscosity(self) -> npt.NDArray[np.float64]: ...
    @property
    def thickness(self) -> npt.NDArray[np.float64]: ...
    @property
    def volume(self) -> npt.NDArray[np.float64]: ...
    @property
    def component_mass(self) -> npt.NDArray[np.float64]: ...
    @property
    def released(self) -> npt.NDArray[np.bool_]: ...
    @property
    def particles(self) -> int: ...
    @property
    def components(self) -> int: ...
    @property
    def threads(self) -> int: ...
