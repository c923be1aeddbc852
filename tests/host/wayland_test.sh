#!/usr/bin/env bash
# wayland_test.sh CLIENT...: runs each CLIENT as a Wayland client of weston's
# headless compositor, in a runtime directory of its own.
set -euo pipefail
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $* (CI has it)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
command -v weston >/dev/null || skip "weston is missing"
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
  ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || skip "qt6-wayland is missing"

runtime=$(mktemp -d)
chmod 0700 "$runtime"
config=$(mktemp -d)
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime" "$config"
}
trap cleanup EXIT

XDG_RUNTIME_DIR=$runtime weston --no-config --backend=headless-backend.so --socket=lintaro-test \
  --width=1280 --height=800 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
. "$(dirname "$0")/wait_for_server.sh"
wait_for_server "$weston_pid" "$runtime/weston.log" weston test -S "$runtime/lintaro-test"

# Qt's Wayland plugins keep allocations past their unload, where LeakSanitizer can
# no longer name them; the offscreen suites check our own code for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
for client in "$@"; do
  echo "== $(basename "$client") under weston"
  set +e
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=lintaro-test QT_QPA_PLATFORM=wayland \
    LINTARO_CONFIG_DIR="$config" "$client"
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || { echo "-- weston's log:"; tail -n 30 "$runtime/weston.log"; exit "$rc"; }
done
