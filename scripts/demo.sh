#!/usr/bin/env bash
# Runs the demo: a contamination spill on the bundled Saronic Gulf map, drawn into
# demo-output/demo.png. Installs what it needs first (g++ with apt-get when missing, the Python
# packages and kelvane itself with its demo extra into .venv inside the checkout). Extra arguments go to
# demo/run_demo.py, for example: bash scripts/demo.sh --steps 600 --output /tmp/spill.png
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh

install_packages g++

echo "installing kelvane and the demo's packages into .venv ..." >&2
dev_venv
pip_install "$py" ".[demo]"

exec "$py" demo/run_demo.py "$@"
