"""Learning-agent environments on the kelvane simulator.

Importing the package registers ``kelvane/SpillMap-v0`` with Gymnasium when Gymnasium is
installed (``pip install kelvane[rl]``); the environments themselves live in
``kelvane_lab.envs``.
"""

from kelvane_lab._registration import register_environments

__all__ = ["register_environments"]

register_environments()
