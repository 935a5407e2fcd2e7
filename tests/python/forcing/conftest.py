"""Small forcing files for the reader's tests, written with kelvane_lab.forcing.samples.

They need the analysis extra (xarray, netCDF4); each test module skips without it.
"""

import pytest

from .forcing_support import SHEAR


@pytest.fixture
def shear():
    from kelvane_lab.forcing import samples

    return samples.latitude_shear(**SHEAR)


@pytest.fixture
def loaded():
    """Opens a file with xarray, loads it and closes it: a Dataset to alter and pass on."""
    import xarray as xr

    def load(path):
        with xr.open_dataset(path) as ds:
            ds = ds.load()
        # Written out again, the Dataset may lose the record dimension the file had.
        ds.encoding.pop("unlimited_dims", None)
        return ds

    return load
