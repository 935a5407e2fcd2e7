# Sourced by the project's scripts from the repository's root: installing the Debian packages
# they need and the development environment .venv.

# Installs, with apt-get, those of the given Debian packages that are not installed yet.
install_packages() {
  local missing=() pkg sudo=""
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# Creates .venv when missing, installs requirements-dev.txt into it and puts it first on PATH;
# sets py to its interpreter.
dev_venv() {
  [ -x .venv/bin/python ] || python3.11 -m venv .venv || python3 -m venv .venv
  py="$(pwd)/.venv/bin/python"
  "$py" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  export PATH="$(pwd)/.venv/bin:$PATH"
}
