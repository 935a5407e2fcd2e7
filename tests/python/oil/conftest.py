"""Small ADIOS JSON records written by the tests."""

import json

import pytest

pytest.importorskip("adios_db")


def temperature(celsius):
    return {"value": celsius, "unit": "C", "unit_type": "temperature"}


def adios_record(
    oil_id="XX00001",
    name="TEST CRUDE",
    *,
    api=30.0,
    densities=((870.0, 15.0),),
    viscosities=((10.0, 15.0),),
    product_type="Crude Oil NOS",
    location="Nowhere",
    extra=None,
):
    """An ADIOS record: densities as (kg/m3, C), kinematic viscosities as (cSt, C)."""
    physical = {
        "densities": [
            {
                "density": {"value": d, "unit": "kg/m^3", "unit_type": "density"},
                "ref_temp": temperature(t),
            }
            for d, t in densities
        ],
        "kinematic_viscosities": [
            {
                "viscosity": {"value": v, "unit": "cSt", "unit_type": "kinematicviscosity"},
                "ref_temp": temperature(t),
            }
            for v, t in viscosities
        ],
    }
    physical.update(extra or {})
    metadata = {
        "name": name,
        "product_type": product_type,
        "location": location,
        "labels": ["Crude Oil"],
    }
    if api is not None:
        metadata["API"] = api
    return {
        "oil_id": oil_id,
        "adios_data_model_version": "0.12.0",
        "metadata": metadata,
        "sub_samples": [
            {"metadata": {"name": "Fresh Oil Sample"}, "physical_properties": physical}
        ],
    }


@pytest.fixture
def write_record(tmp_path):
    """Writes a record (keywords of adios_record) to tmp_path/oil/XX/<id>.json."""

    def write(**kwargs):
        record = adios_record(**kwargs)
        path = tmp_path / "oil" / record["oil_id"][:2] / f"{record['oil_id']}.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(record))
        return path

    return write
