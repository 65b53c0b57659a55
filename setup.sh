#!/usr/bin/env bash
# Installs every Debian package the project needs (only what is missing, so a
# second run installs nothing and says nothing), then configures and builds
# the project into build/. Progress goes to standard error; the build's own
# output is kept in build/setup.log and shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libfmt-dev libsqlite3-dev nlohmann-json3-dev libzip-dev zlib1g-dev libfathom-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  stockfish
  chromium libpng-dev
  libtorch-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

mkdir -p build
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build; } >build/setup.log 2>&1; then
  cat build/setup.log >&2
  echo "setup: build failed (log above, also in build/setup.log)" >&2
  exit 1
fi
