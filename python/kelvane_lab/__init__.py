"""kelvane_lab: what is built on the kelvane simulator.

- ``kelvane_lab.maps``: bundled maps, map files and their georeference, map making;
- ``kelvane_lab.scenarios``: spill scenarios and Monte-Carlo ensembles for analysts (the
  ``kelvane`` command's library; the ``analysis`` extra);
- ``kelvane_lab.envs``: Gymnasium and PettingZoo environments for learning agents (the ``rl``
  extra); importing it registers ``kelvane/SpillMap-v0`` with Gymnasium.

Importing ``kelvane_lab`` itself imports none of them.
"""

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    __version__: str


def __getattr__(name: str) -> str:
    if name == "__version__":
        # The kelvane distribution's, which its two compiled modules were built with; looked up
        # when asked for, so that importing the package reads no distribution's metadata.
        from importlib.metadata import version

        globals()[name] = found = version("kelvane")
        return found
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
