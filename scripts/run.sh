#!/usr/bin/env bash
# Sets up, builds and runs the main job: the IP-Ping page pings HOST (default
# 127.0.0.1). With a display the page opens in a window, beside the host's;
# without one the run is headless, prints the page's log and exits with the
# status of lintaro --ping. Builds only the programs, in build-run/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-run"
host=${1:-127.0.0.1}

echo "== checking the packages for running"
"$top/scripts/deps.sh" run
echo "== building lintaro in $dir"
mkdir -p "$dir"
if ! "$top/scripts/build.sh" "$dir" -DBUILD_TESTING=OFF -DLINTARO_BENCH=OFF >"$dir/build.log" 2>&1; then
  tail -n 40 "$dir/build.log"
  echo "The build failed; the whole log is in $dir/build.log" >&2
  exit 1
fi

# Outside a desktop session (root shells, containers) Qt wants a runtime directory.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/lintaro-runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

bin="$dir/bin/lintaro"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== lintaro --host $host"
  exec "$bin" --host "$host"
fi
echo "== lintaro --ping $host"
exec "$bin" --ping "$host"
