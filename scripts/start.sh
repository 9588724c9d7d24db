#!/usr/bin/env bash
# Sets everything up and starts the server. Arguments go to the server (e.g. --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh default
exec build/bin/roadwise-server "$@"
