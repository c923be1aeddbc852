#!/usr/bin/env bash
# Sets up, builds and runs the main job: the IP-Ping page in a window where a
# display exists, else headless.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build"
bin="$top/build/bin/lintaro"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi
exec "$bin" --screenshot "$top/build/page.png" "$@"
