"""kelvane_lab: what is built on the kelvane simulator.

- ``kelvane_lab.maps``: bundled maps, map files and their georeference, map making;
- ``kelvane_lab.scenarios``: spill scenarios and Monte-Carlo ensembles for analysts (the
  ``kelvane`` command's library; the ``analysis`` extra);
- ``kelvane_lab.envs``: Gymnasium and PettingZoo environments for learning agents (the ``rl``
  extra); importing it registers ``kelvane/SpillMap-v0`` with Gymnasium.

Importing ``kelvane_lab`` itself imports none of them.
"""

from importlib.metadata import version as _distribution_version

# The kelvane distribution's, which its two compiled modules were built with.
__version__ = _distribution_version("kelvane")
