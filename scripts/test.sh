#!/usr/bin/env bash
# Sets everything up and runs every test, in the normal build and under
# AddressSanitizer + UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# dpkg-dev (dpkg-shlibdeps) for the package test, openssl for the payment tests' test
# certificate authority; the server itself needs neither.
source scripts/packages.sh
ensure_packages dpkg-dev openssl
bash scripts/setup.sh default asan
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== tests (release build)"
ctest --preset default || status=1
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
ctest --preset asan || status=1
exit $status
