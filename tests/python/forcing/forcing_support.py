"""The box, start and analytic field shared by the forcing reader's tests."""

BOX = (37.0, 38.0, 23.0, 24.0)
START = "2024-07-01T00:00"
# eastward = 0.1 + 0.05 * (lat - 37.5), northward = -0.02: known at any latitude read back.
SHEAR = {"east_at": 0.1, "per_degree": 0.05, "reference_lat": 37.5, "north": -0.02}


def shear_east(lat):
    return SHEAR["east_at"] + SHEAR["per_degree"] * (lat - SHEAR["reference_lat"])
