"""An oil's properties: the record's values where plausible, estimates otherwise, the
pseudo-components, and refusals of records that cannot give them."""

import dataclasses
import json
import math

import pytest
from kelvane_lab.oil.errors import OilError
from kelvane_lab.oil.properties import OilProperties, api_from_density, density_from_api
from kelvane_lab.oil.records import all_records, find_oil, load_record

FIELDS = [
    "oil_id",
    "name",
    "source",
    "api",
    "density",
    "reference_temperature",
    "density_expansion",
    "viscosity",
    "andrade_constant",
    "pour_point",
    "flash_point",
    "boiling_points",
    "mass_fractions",
    "molecular_weights",
    "component_densities",
    "max_water_fraction",
    "emulsion_onset",
    "interfacial_tension",
    "asphaltenes",
    "resins",
    "estimated",
    "lacks",
]


def test_the_properties_have_the_fields_the_weathering_takes():
    assert [f.name for f in dataclasses.fields(OilProperties)] == FIELDS


@pytest.fixture(scope="module")
def every_oil():
    return [record.properties() for record in all_records(records_dir=None)]


def test_every_bundled_oil_has_consistent_pseudo_components(every_oil):
    for oil in every_oil:
        n = len(oil.mass_fractions)
        assert n == len(oil.boiling_points) == len(oil.molecular_weights)
        assert n == len(oil.component_densities)
        assert abs(math.fsum(oil.mass_fractions) - 1.0) < 1e-12, oil.oil_id
        assert all(f >= 0 for f in oil.mass_fractions)
        volatile = oil.boiling_points[:-2]
        assert all(math.isfinite(t) for t in volatile)
        assert list(volatile) == sorted(volatile), oil.oil_id
        assert oil.boiling_points[-2:] == (math.inf, math.inf)
        assert (oil.resins, oil.asphaltenes) == oil.mass_fractions[-2:]
        assert all(0.01 < w < 3 for w in oil.molecular_weights)
        assert all(600 < rho <= 1100 for rho in oil.component_densities)
        assert 600 <= oil.density <= 1100
        assert 1e-7 <= oil.viscosity <= 1e3
        assert 0 <= oil.max_water_fraction < 1
        assert 0 <= oil.emulsion_onset <= 1


def ec02713():
    return json.loads(find_oil("EC02713").path.read_text())["sub_samples"][0]


def test_a_complete_record_gives_its_own_values():
    oil = find_oil("EC02713").properties()
    fresh = ec02713()["physical_properties"]
    # 0.8639 g/mL at 15 C and 0.8751 at 0 C; 10.0 mPa s at 15 C and 17.9 at 0 C.
    assert oil.density == pytest.approx(863.9)
    assert oil.density_at(273.15) == pytest.approx(875.1, rel=1e-12)
    assert oil.density_expansion == pytest.approx((1 - 863.9 / 875.1) / 15, rel=1e-12)
    assert oil.viscosity == pytest.approx(0.0100 / 863.9)
    assert oil.viscosity_at(273.15) == pytest.approx(0.0179 / oil.density_at(273.15), rel=1e-9)
    assert oil.pour_point == pytest.approx(273.15 + fresh["pour_point"]["measurement"]["value"])
    assert oil.interfacial_tension == pytest.approx(0.0198)  # seawater, 15 C
    assert (oil.resins, oil.asphaltenes) == pytest.approx((0.06, 0.04))
    assert oil.max_water_fraction == pytest.approx(0.23)
    assert oil.api == 32.21
    assert set(oil.lacks) == {"flash_point", "emulsion_onset"}
    assert "flash_point" in oil.estimated
    assert "density" not in oil.estimated


def test_the_inconsistent_viscosities_of_ad00020_keep_the_one_nearest_15_c():
    # AD00020: 4.24e-5 m2/s at 38 C, but 0.023 Pa s at 15 C: viscosity rising with temperature.
    oil = find_oil("AD00020").properties()
    density_15 = 904.0 * (1 - 8e-4 * 15)  # its one density, at 0 C, brought to 15 C
    assert oil.density == pytest.approx(density_15)
    assert oil.viscosity == pytest.approx(0.023 / density_15)
    assert "do not fall with temperature" in oil.estimated["andrade_constant"]
    assert "cut temperatures from API (Jones 1997)" in oil.estimated["boiling_points"]


def test_cut_temperatures_from_api_follow_jones():
    # An oil without cuts: T_i = (457 - 3.34 API) + i (1357 - 247.7 ln API)/5, a fifth each;
    # the first cut starts boiling at the grid's first temperature above T_0.
    oil = find_oil("AD00020").properties()
    api = oil.api
    t0, tg = 457 - 3.34 * api, 1357 - 247.7 * math.log(api)
    cuts = [t0 + i * tg / 5 for i in range(5)]
    volatile = sum(oil.mass_fractions[:-2])
    assert volatile == pytest.approx(1 - oil.resins - oil.asphaltenes)
    assert max(oil.boiling_points[:-2]) < cuts[-1] + tg / 5


def test_density_and_api_follow_the_api_definition():
    for api in (10.0, 31.1, 45.0):
        assert api_from_density(density_from_api(api)) == pytest.approx(api, abs=1e-12)
    assert density_from_api(10.0) == pytest.approx(999.016)


@pytest.mark.parametrize(
    ("record", "lacking", "method"),
    [
        ({"densities": ()}, "density", "from API"),
        ({"api": None}, "api", "from the density"),
        ({"viscosities": ((10.0, 15.0),)}, "andrade_constant", "adios-db's fit"),
        (
            {"viscosities": ((10.0, 15.0),), "product_type": "Other"},
            "andrade_constant",
            "ADIOS2's 5000 K",
        ),
        ({}, "pour_point", "ADIOS2"),
        ({}, "flash_point", "Chang, Pashikanti & Liu 2012"),
        ({}, "interfacial_tension", "from API"),
        ({}, "resins", "Fingas"),
        ({}, "asphaltenes", "Fingas"),
        ({}, "boiling_points", "cut temperatures from API (Jones 1997)"),
        ({}, "max_water_fraction", "ADIOS2"),
    ],
)
def test_what_a_record_lacks_is_estimated_and_named(record, lacking, method, write_record):
    oil = load_record(write_record(**record)).properties()
    assert lacking in oil.lacks
    assert method in oil.estimated[lacking]
    assert abs(math.fsum(oil.mass_fractions) - 1) < 1e-12


def test_estimates_follow_their_formulas(write_record):
    oil = load_record(
        write_record(api=30.0, densities=(), viscosities=((10.0, 15.0),))
    ).properties()
    assert oil.density == pytest.approx(141.5 / 161.5 * 999.016)
    assert oil.interfacial_tension == pytest.approx((39 - 0.2571 * 30) * 1e-3)
    assert oil.flash_point == pytest.approx(457 - 3.34 * 30)
    # The temperature at which the Andrade law with 5000 K reaches 1 m2/s.
    assert 1e-5 * math.exp(5000 * (1 / oil.pour_point - 1 / 288.15)) == pytest.approx(1.0)
    assert oil.max_water_fraction == pytest.approx(0.9)  # below 0.05 Pa s


def test_a_record_density_that_cannot_be_right_is_replaced_by_the_api_estimate(write_record):
    oil = load_record(write_record(api=30.0, densities=((8700.0, 15.0),))).properties()
    assert oil.density == pytest.approx(density_from_api(30.0))
    assert "8700" in oil.estimated["density"]
    assert "density" not in oil.lacks


@pytest.mark.parametrize(
    ("record", "message"),
    [
        (
            {"api": None, "densities": ()},
            "has no API or density: evaporation needs boiling points estimated from one of them",
        ),
        ({"api": None, "densities": ((8700.0, 15.0),)}, "density 8700 kg/m3 cannot be right"),
        ({"api": 400.0, "densities": ()}, "API 400 degrees cannot be right"),
        (
            {"viscosities": ()},
            "has no viscosity: emulsification, spreading and natural dispersion need one",
        ),
        (
            {"viscosities": ((1e12, 15.0),)},
            "kinematic viscosity at 288.15 K 1e+06 m2/s cannot be right",
        ),
        (
            {
                "extra": {
                    "interfacial_tension_seawater": [
                        {
                            "tension": {
                                "value": 5.0,
                                "unit": "N/m",
                                "unit_type": "interfacialtension",
                            },
                            "ref_temp": {"value": 15.0, "unit": "C", "unit_type": "temperature"},
                        }
                    ]
                }
            },
            "interfacial tension 5 N/m cannot be right",
        ),
    ],
)
def test_a_record_that_cannot_give_a_property_is_refused_naming_it(record, message, write_record):
    with pytest.raises(OilError) as error:
        load_record(write_record(name="BAD OIL", **record)).properties()
    text = str(error.value)
    assert text.startswith("oil record BAD OIL (XX00001)")
    assert message in text
    assert "\n" not in text


def test_a_record_pour_point_that_cannot_be_right_is_estimated(write_record):
    extra = {
        "pour_point": {"measurement": {"value": 900.0, "unit": "C", "unit_type": "temperature"}}
    }
    oil = load_record(write_record(extra=extra)).properties()
    assert "1173.15 K" in oil.estimated["pour_point"]
    assert "pour_point" not in oil.lacks
    assert oil.pour_point < 300


@pytest.mark.parametrize(
    ("oil_id", "api", "density", "viscosity_15", "resins", "asphaltenes", "max_water", "never"),
    [
        ("KV-GEN-LIGHT", 37.79, 835.0, 5e-6, 0.06, 0.02, 0.75, False),
        ("KV-GEN-MEDIUM", 27.33, 890.0, 30e-6, 0.11, 0.04, 0.80, False),
        ("KV-GEN-HFO", 12.01, 985.0, 1e-2, 0.15, 0.10, 0.70, True),
        ("KV-GEN-DIESEL", 37.79, 835.0, 5e-6, 0.0, 0.0, 0.0, True),
    ],
)
def test_the_generic_oils_give_their_stated_values(
    oil_id, api, density, viscosity_15, resins, asphaltenes, max_water, never
):
    oil = find_oil(oil_id).properties()
    assert oil.source == "generic"
    assert oil.api == api
    assert api_from_density(density) == pytest.approx(api, abs=0.005)
    assert oil.density == density
    assert oil.viscosity == pytest.approx(viscosity_15)
    assert (oil.resins, oil.asphaltenes) == pytest.approx((resins, asphaltenes))
    assert oil.max_water_fraction == max_water
    assert (oil.emulsion_onset == 1.0) == never
    assert "boiling_points" not in oil.lacks
