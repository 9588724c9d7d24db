#!/usr/bin/env bash
# Installs what the build needs (Debian 12 packages), then configures and builds the given
# presets (default: "default"). Idempotent: when everything is there and up to date it
# costs about a second.
#   scripts/setup.sh [--target NAME] [PRESET...]
# --target builds only that target (and what it needs) instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."

target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2")
  shift 2
fi

source scripts/packages.sh
ensure_packages g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev qcoro-qt6-dev \
                libqt6sql6-sqlite libqt6sql6-psql postgresql libsodium-dev liburing-dev libssl-dev ca-certificates googletest libgtest-dev libgmock-dev

# ccache is used when the machine has it (for precompiled headers it wants
# "sloppiness = pch_defines,time_macros" in its configuration; without that it simply
# compiles). Nothing else needs it.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
for preset in "${presets[@]}"; do
  dir=build; [ "$preset" = default ] || dir="build-$preset"
  [ -f "$dir/build.ninja" ] || cmake --preset "$preset" "${launcher[@]}" >/dev/null
  # Ninja rebuilds only what changed; with nothing to do this takes a fraction of a second.
  cmake --build --preset "$preset" -j "$(nproc)" "${target[@]}"
done
