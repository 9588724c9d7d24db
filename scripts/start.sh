#!/usr/bin/env bash
# Sets everything up and starts the server. Arguments go to the server (e.g. --headless).
# Builds only the server itself; scripts/test.sh builds the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --target roadwise-server default
exec build/bin/roadwise-server "$@"
