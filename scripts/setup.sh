#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Safe to run
# again: packages already present are left alone and the package lists are
# only refreshed when something is missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libfuse3-dev fuse3
  nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy valgrind
  iproute2 python3
  libncurses-dev tmux
  mandoc man-db lintian dpkg-dev binutils gzip zsh fish bash jq
  prometheus prometheus-cpp-dev systemd curl
  libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev zlib1g-dev openssl apache2-utils
  rapidjson-dev python3-jsonschema
  mmdebstrap devscripts util-linux
  ansible-core python3-yaml python3-venv python3-voluptuous pycodestyle yamllint shellcheck
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root (or install: ${missing[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
