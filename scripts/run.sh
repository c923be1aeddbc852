#!/usr/bin/env bash
# Sets up, builds and runs the main job: the IP-Ping page pings HOST (default
# 127.0.0.1). With a display the page opens in a window, beside the host's;
# without one the run is headless and prints the page's log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build"
bin="$top/build/bin/lintaro"
host=${1:-127.0.0.1}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" --host "$host"
fi
exec "$bin" --ping "$host"
