#!/usr/bin/env bash
# Installs what the build needs (Debian 12 packages), then configures and builds the
# given presets (default: "default"). Idempotent: quick when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
ensure_packages g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev qcoro-qt6-dev \
                libqt6sql6-sqlite libsodium-dev libssl-dev googletest libgtest-dev libgmock-dev

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
for preset in "${presets[@]}"; do
  dir=build; [ "$preset" = default ] || dir="build-$preset"
  [ -f "$dir/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
