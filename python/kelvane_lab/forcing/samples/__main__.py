"""``python -m kelvane_lab.forcing.samples OUTDIR``: the Saronic Gulf sample files."""

import sys

from kelvane_lab.forcing.samples.saronic import main

sys.exit(main())
