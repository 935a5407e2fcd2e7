"""optional module docstring"""

from typing import overload

import numpy as np
import numpy.typing as npt

__version__: str

class kelvane:
    @overload
    def __init__(
        self,
        _filepath: str | bytes,
        _dt: float = 10.0,
        _kw: float = 0.5,
        _kc: float = 1.0,
        _gamma: float = 1.0,
        _flow: float = 50.0,
        _number_of_sources: int = 3,
        _max_contamination_value: int = 5,
        _source_fuel: int = 1000,
        _random_seed: int = -1,
        _triangular: bool = False,
    ) -> None: ...
    @overload
    def __init__(
        self,
        base_matrix: npt.ArrayLike,
        _dt: float = 10.0,
        _kw: float = 0.5,
        _kc: float = 1.0,
        _gamma: float = 1.0,
        _flow: float = 50.0,
        _number_of_sources: int = 3,
        _max_contamination_value: int = 5,
        _source_fuel: int = 1000,
        _random_seed: int = -1,
        _triangular: bool = False,
    ) -> None: ...
    def step(self) -> None: ...
    def reset(self, _seed: int = -1, _source_points_pos: npt.ArrayLike = ...) -> None: ...
    def get_normalized_density(self, gaussian: bool = True) -> npt.NDArray[np.float64]: ...
    @property
    def source_points(self) -> npt.NDArray[np.int32]: ...
    @property
    def contamination_position(self) -> npt.NDArray[np.float64]: ...
    @property
    def density(self) -> npt.NDArray[np.int32]: ...
    @property
    def x(self) -> npt.NDArray[np.int32]: ...
    @property
    def y(self) -> npt.NDArray[np.int32]: ...
    @property
    def u(self) -> npt.NDArray[np.float64]: ...
    @property
    def v(self) -> npt.NDArray[np.float64]: ...
    @property
    def wind_speed(self) -> npt.NDArray[np.float64]: ...
