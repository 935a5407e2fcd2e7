"""kelvane_lab._native.Weathering from Python: the arrays it returns are copies, bad arguments are
ValueErrors naming the argument, the mass balance closes, and the results are the same bits for
any thread count and batching. The physics is tested against its papers in tests/cpp/oil."""

from __future__ import annotations

import gc
from typing import Any

import numpy as np
import pytest
from kelvane_lab._native import Weathering

COMPONENTS: dict[str, Any] = {
    "boiling_points": [340.0, 420.0, 500.0, 600.0, np.inf],
    "molecular_weights": [90.0, 130.0, 180.0, 260.0, 800.0],
    "component_densities": [700.0, 760.0, 820.0, 880.0, 1050.0],
    "mass_fractions": [0.1, 0.15, 0.2, 0.25, 0.3],
}
BULK: dict[str, Any] = {
    "density": 870.0,
    "reference_temperature": 288.15,
    "density_expansion": 8e-4,
    "viscosity": 1e-5,
    "andrade_constant": 5000.0,
    "max_water_fraction": 0.75,
    "emulsion_onset": 0.05,
    "interfacial_tension": 0.025,
}
OUTPUTS = (
    "mass",
    "evaporated",
    "dispersed",
    "water_fraction",
    "density",
    "viscosity",
    "thickness",
    "volume",
    "component_mass",
    "released",
)


def weathering(particles: int = 4, **options: Any) -> Weathering:
    components = {**COMPONENTS, **{k: options.pop(k) for k in list(options) if k in COMPONENTS}}
    return Weathering(particles, **components, **{**BULK, **options})


def sea(n: int, wind: float = 10.0, height: float = np.nan) -> tuple[np.ndarray, ...]:
    return (np.full(n, wind), np.full(n, height), np.full(n, 288.0), np.full(n, 1025.0))


def test_outputs_have_their_shapes_and_zeros_before_release() -> None:
    w = weathering(3)
    w.release(np.array([1]), 50.0, 10.0)
    assert w.particles == 3
    assert w.components == 5
    assert w.component_mass.shape == (3, 5)
    assert w.released.tolist() == [False, True, False]
    for name in OUTPUTS[:-2]:
        values = getattr(w, name)
        assert values.dtype == np.float64, name
        assert values.shape == (3,), name
        np.testing.assert_array_equal(values[[0, 2]], 0.0, err_msg=name)
    assert w.mass[1] == 50.0
    assert np.isnan(w.thickness[1])  # known from the first step on
    np.testing.assert_allclose(w.component_mass[1], 50.0 * np.array(COMPONENTS["mass_fractions"]))


def test_returned_arrays_are_copies_that_outlive_the_object() -> None:
    w = weathering()
    w.release(np.arange(2), 100.0, 10.0)
    w.step(np.arange(2), *sea(2), 3600.0)
    arrays = {name: getattr(w, name) for name in OUTPUTS}
    expected = {name: a.copy() for name, a in arrays.items()}
    arrays["mass"][:] = -1.0
    assert w.mass[0] > 0  # writing a returned array changes nothing inside
    w.step(np.arange(2), *sea(2), 3600.0)
    del w
    gc.collect()
    for name in OUTPUTS[1:]:
        np.testing.assert_array_equal(arrays[name], expected[name], err_msg=name)


@pytest.mark.parametrize(
    "processes",
    [
        {},
        {"evaporation": False, "emulsification": False, "dispersion": False, "spreading": False},
        {"emulsification": False, "dispersion": False, "spreading": False},
        {"evaporation": False, "emulsification": False, "spreading": False},
    ],
    ids=["all", "none", "evaporation", "dispersion"],
)
def test_mass_balance_closes(processes: dict[str, bool]) -> None:
    w = weathering(5, **processes)
    w.release(np.array([0, 3]), 812.5, 40.0)
    w.release(np.array([4]), 3.0, 40.0)
    ids = np.array([4, 0, 3])
    for k in range(100):
        w.step(ids, *sea(3, wind=6.0 + k % 9, height=np.nan if k % 2 else 2.0), 900.0)
    released = np.array([812.5, 0.0, 0.0, 812.5, 3.0])
    total = w.mass + w.evaporated + w.dispersed
    np.testing.assert_allclose(total, released, rtol=1e-12, atol=0)
    if not processes:
        assert (w.evaporated[ids] > 0).all()
        assert (w.dispersed[ids] > 0).all()
        assert (w.water_fraction[ids] > 0).all()
    if len(processes) == 4:
        np.testing.assert_array_equal(w.mass, released)


def test_same_bits_for_any_threads_and_batching() -> None:
    n = 4500
    rng = np.random.default_rng(3)
    ids = np.arange(n)
    wind = rng.uniform(0, 25, n)
    height = np.where(rng.uniform(size=n) < 0.3, np.nan, rng.uniform(0, 5, n))
    temperature = rng.uniform(271, 305, n)
    density = rng.uniform(1010, 1030, n)
    runs = [weathering(n, threads=1), weathering(n, threads=4), weathering(n, threads=1)]
    for w in runs:
        w.release(ids, 20.0, 100.0)
    order = rng.permutation(n)
    first, second = order[: n // 3], order[n // 3 :]
    for _ in range(6):
        for w in runs[:2]:
            w.step(ids, wind, height, temperature, density, 600.0)
        for part in (second, first):
            runs[2].step(part, wind[part], height[part], temperature[part], density[part], 600.0)
    for name in OUTPUTS:
        np.testing.assert_array_equal(getattr(runs[1], name), getattr(runs[0], name), name)
        np.testing.assert_array_equal(getattr(runs[2], name), getattr(runs[0], name), name)


def test_mean_volume_sums_in_the_order_given() -> None:
    w = weathering(6)
    w.release(np.array([0, 2, 5]), 40.0, 10.0)
    w.release(np.array([3]), 0.5, 10.0)
    ids = np.array([5, 3, 0, 2])
    for _ in range(3):
        w.step(ids, *sea(4), 900.0)
    volume = w.volume
    total = 0.0
    for i in ids:  # in that order, one addition at a time
        total += float(volume[i])
    assert w.mean_volume(ids) == total / 4
    assert w.mean_volume([3]) == volume[3]
    assert isinstance(w.mean_volume(ids), float)


@pytest.mark.parametrize(
    "ids",
    [[], [0, 1], [2, 2], [9], [-1], [[2]], [2.0]],
    ids=["empty", "not_released", "repeated", "out_of_range", "negative", "2d", "floats"],
)
def test_mean_volume_refuses_bad_ids(ids: Any) -> None:
    w = weathering(4)
    w.release(np.array([2, 3]), 10.0, 10.0)
    with pytest.raises(ValueError, match="ids") as error:
        w.mean_volume(np.asarray(ids))
    assert "\n" not in str(error.value)


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_threads_are_kept_from_the_constructor(threads: int) -> None:
    assert weathering(2, threads=threads).threads == threads


def test_wave_height_nan_is_the_fully_developed_sea() -> None:
    u = 12.0
    height = 2.0 * np.sqrt(8.1e-3 / 0.74) * (1.075 * u) ** 2 / 9.81  # Pierson & Moskowitz
    a, b = weathering(1), weathering(1)
    for w in (a, b):
        w.release(np.array([0]), 100.0, 10.0)
    a.step(np.array([0]), *sea(1, u, np.nan), 3600.0)
    b.step(np.array([0]), *sea(1, u, height), 3600.0)
    assert a.dispersed[0] > 0
    np.testing.assert_allclose(a.dispersed, b.dispersed, rtol=1e-13)


@pytest.mark.parametrize(
    ("options", "name"),
    [
        ({"particles": -1}, "particles"),
        ({"boiling_points": [340.0, 420.0]}, "boiling_points"),
        ({"boiling_points": [[340.0] * 5]}, "boiling_points"),
        ({"boiling_points": ["a"] * 5}, "boiling_points"),
        ({"molecular_weights": [90.0, 130.0, np.nan, 260.0, 800.0]}, "molecular_weights"),
        ({"component_densities": [700.0] * 6}, "component_densities"),
        ({"mass_fractions": [0.2] * 4 + [0.3]}, "mass_fractions"),
        ({"mass_fractions": [0.5, 0.5, 0.5, -0.5, 0.0]}, "mass_fractions"),
        ({"density": np.inf}, "density"),
        ({"reference_temperature": 0.0}, "reference_temperature"),
        ({"viscosity": -1e-5}, "viscosity"),
        ({"andrade_constant": np.nan}, "andrade_constant"),
        ({"max_water_fraction": 1.2}, "max_water_fraction"),
        ({"emulsion_onset": -0.1}, "emulsion_onset"),
        ({"interfacial_tension": 0.0}, "interfacial_tension"),
        ({"terminal_thickness": -1e-4}, "terminal_thickness"),
        ({"threads": 0}, "threads"),
    ],
)
def test_bad_constructor_arguments(options: dict[str, Any], name: str) -> None:
    particles = options.pop("particles", 4)
    with pytest.raises(ValueError, match=name) as error:
        weathering(particles, **options)
    assert "\n" not in str(error.value)


def _released() -> Weathering:
    w = weathering(4)
    w.release(np.array([0, 1]), 100.0, 10.0)
    return w


def _step(
    ids: Any = (0, 1),
    wind: Any = 8.0,
    height: Any = 1.0,
    t: Any = 288.0,
    rho: Any = 1025.0,
    dt: float = 60.0,
    n: int | None = None,
) -> Any:
    def call(w: Weathering) -> None:
        m = len(ids) if n is None else n
        w.step(
            np.asarray(ids),
            np.full(m, wind),
            np.full(m, height),
            np.full(m, t),
            np.full(m, rho),
            dt,
        )

    return call


@pytest.mark.parametrize(
    ("call", "name"),
    [
        (lambda w: w.release(np.array([4]), 1.0, 1.0), "ids"),
        (lambda w: w.release(np.array([1]), 1.0, 1.0), "ids"),
        (lambda w: w.release(np.array([2, 2]), 1.0, 1.0), "ids"),
        (lambda w: w.release(np.array([2.0]), 1.0, 1.0), "ids"),
        (lambda w: w.release(np.array([[2]]), 1.0, 1.0), "ids"),
        (lambda w: w.release(np.array([2]), 0.0, 1.0), "mass"),
        (lambda w: w.release(np.array([2]), 1.0, np.nan), "spill_volume"),
        (_step(ids=(2,)), "ids"),
        (_step(ids=(0, 0)), "ids"),
        (_step(ids=(0, -1)), "ids"),
        (_step(n=1), "wind_speed"),
        (_step(wind=1e30), "wind_speed"),
        (_step(wind=np.inf), "wind_speed"),
        (_step(height=-1.0), "wave_height"),
        (_step(t=200.0), "water_temperature"),
        (_step(t=321.0), "water_temperature"),
        (_step(rho=np.nan), "water_density"),
        (_step(dt=0.0), "dt"),
        (_step(dt=-5.0), "dt"),
        (_step(dt=np.inf), "dt"),
        (lambda w: w.step(np.array([0]), ["x"], [1.0], [288.0], [1025.0], 60.0), "wind_speed"),
    ],
)
def test_bad_calls_are_refused_and_change_nothing(call: Any, name: str) -> None:
    w = _released()
    _step()(w)
    before = {k: getattr(w, k) for k in OUTPUTS}
    with pytest.raises(ValueError, match=name) as error:
        call(w)
    assert "\n" not in str(error.value)
    for k in OUTPUTS:
        np.testing.assert_array_equal(getattr(w, k), before[k], err_msg=k)


def test_an_oil_denser_than_the_water_cannot_spread() -> None:
    w = weathering(1, density=1040.0)
    w.release(np.array([0]), 10.0, 1.0)
    with pytest.raises(ValueError, match="water_density"):
        w.step(np.array([0]), *sea(1), 60.0)
    still = weathering(1, density=1040.0, spreading=False)
    still.release(np.array([0]), 10.0, 1.0)
    still.step(np.array([0]), *sea(1), 60.0)
    assert still.thickness[0] == 1e-4
