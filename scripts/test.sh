#!/usr/bin/env bash
# Sets up, builds and runs every test: a bounded run of each fuzzer, then the
# suite once in a normal build and once with AddressSanitizer and
# UndefinedBehaviorSanitizer, each inside a private network namespace with only
# loopback up, so no test can reach another machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)

in_private_net() {
  local enter=(unshare --net)
  [ "$(id -u)" -eq 0 ] || enter=(unshare --user --map-root-user --net)
  "${enter[@]}" sh -c 'ip link set lo up && exec "$@"' sh "$@"
}

run_suite() {
  local dir=$1; shift
  "$top/scripts/build.sh" "$dir" "$@"
  echo "== tests in $dir"
  in_private_net ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

export QT_QPA_PLATFORM=offscreen
"$top/scripts/fuzz.sh" "${LINTARO_FUZZ_SECONDS:-20}"
run_suite "$top/build"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_suite "$top/build-asan" -DLINTARO_SANITIZE=ON
