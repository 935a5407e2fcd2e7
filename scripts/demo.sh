#!/usr/bin/env bash
# Runs the demo: a contamination spill on the bundled Saronic Gulf map, drawn into
# demo-output/demo.png. Installs what it needs first (g++ with apt-get when missing, the Python
# packages and kelvane itself into .venv inside the checkout). Extra arguments go to
# demo/run_demo.py, for example: bash scripts/demo.sh --steps 600 --output /tmp/spill.png
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if ! dpkg -s g++ >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq g++
fi

[ -x .venv/bin/python ] || python3.11 -m venv .venv || python3 -m venv .venv
py="$root/.venv/bin/python"
echo "installing kelvane and the demo's packages into .venv ..." >&2
"$py" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
"$py" -m pip install -q --disable-pip-version-check .

exec "$py" demo/run_demo.py "$@"
