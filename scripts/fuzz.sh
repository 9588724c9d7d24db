#!/usr/bin/env bash
# Builds the parser fuzz targets of fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS (default 60), one
# after another. Prints each target's executions; exits non-zero when any target crashed,
# broke a promise or failed to run, and prints where the input that did it was kept.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

source scripts/packages.sh
ensure_packages clang-14 libclang-rt-14-dev cmake ninja-build pkg-config qt6-base-dev

build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-2}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/bin/fuzz_*; do targets+=("$(basename "$bin")"); done
fi

# Longest input per target: enough for what each parser bounds (a console command of
# 1024 bytes, a position text of 80, a poll of 256 characters), short enough to stay fast.
max_len() {
  case "$1" in
    fuzz_console) echo 3000 ;;
    fuzz_ini) echo 256 ;;
    *) echo 512 ;;
  esac
}

# Allocation stacks and fills cost a third of the time: a kept input is rerun with full reports as
# the crash lines say. A small quarantine keeps the memory churn down.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  bin="$build/bin/$t"
  seeds="$build/seeds/$t" corpus="$build/corpus/$t" crashes="$build/crashes/$t" log="$build/logs/$t.log"
  rm -rf "$seeds"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  if ! ROADWISE_FUZZ_SEEDS="$seeds" "$bin" >/dev/null 2>&1; then
    echo "$t: FAILED to write its seeds"
    status=1
    continue
  fi
  rc=0
  "$bin" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$seeds" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  secs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    echo "$t: ${execs:-?} executions in ${seconds} s (${secs:-?}/s), no crash"
  else
    status=1
    echo "$t: CRASH (exit $rc) after ${execs:-?} executions; log $log"
    grep -E '^(==[0-9]+==ERROR|== broken promise|== detail|SUMMARY|.*runtime error)' "$log" | head -n 8 | sed 's/^/  /'
    sed -n 's/.*Test unit written to \(.*\)$/  input kept at \1/p' "$log"
  fi
done
exit $status
