#!/usr/bin/env bash
# desktop_session_test.sh LINTARO REGEDIT DESKTOP_ENTRY ATSPI_SCRIPT: the host, the
# page and the registry viewer in an X session of their own (Xvfb, a private session
# bus with AT-SPI), as a taskbar and a screen reader see them: every window's
# WM_CLASS names the menu entry, all carry its one icon, and every control that
# takes the focus has a name.
set -euo pipefail
lintaro=$1 regedit=$2 entry=$3 atspi=$4
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $* (CI has it)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}

if [ "${5:-}" != --inside ]; then
  for tool in Xvfb xprop xwininfo dbus-run-session dbus-send; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || skip "gir1.2-atspi-2.0 is missing"
  [ -e /usr/share/dbus-1/services/org.a11y.Bus.service ] || skip "at-spi2-core is missing"
  work=$(mktemp -d)
  xvfb=
  cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
  }
  trap cleanup EXIT
  # Xvfb writes its display number to fd 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  . "$(dirname "$0")/wait_for_server.sh"
  wait_for_server "$xvfb" "$work/xvfb.log" Xvfb test -s "$work/display"
  mkdir -m 700 "$work/runtime"
  # libxkbcommon-x11 strndup()s a name out of an X reply that has no NUL behind it, which
  # is allowed; ASan's strict string checks take it for an overflow, in Qt's X11 start.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
  set +e
  env -u WAYLAND_DISPLAY DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work/runtime" \
    LINTARO_CONFIG_DIR="$work/config" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- bash "$0" "$@" --inside 2> >(grep -v 'Failed to set fd limit' >&2)
  rc=$?
  set -e
  exit "$rc"
fi

# Inside the session. The accessibility bus first, so that the programs find it.
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
"$lintaro" --lang en &
pids+=($!)
"$regedit" &
pids+=($!)

# The three windows as the X server lists them: id "title": ("instance" "class").
windows() { xwininfo -root -tree | grep -E '^ +0x[0-9a-f]+ "[^"]*": \("' || true; }
for _ in $(seq 200); do
  [ "$(windows | wc -l)" -ge 3 ] && break
  sleep 0.1
done
windows
[ "$(windows | wc -l)" -eq 3 ] || { echo "FAIL: not the three windows of host, page and registry viewer"; exit 1; }

fail=0
startup=$(sed -n 's/^StartupWMClass=//p' "$entry")
icons=()
while read -r id title; do
  wm_class=$(xprop -id "$id" WM_CLASS | sed 's/^WM_CLASS(STRING) = //')
  sizes=$(xprop -notype -id "$id" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sed 's/Icon (\(.*\) x \(.*\))/\1x\2/' | tr '\n' ' ')
  icons+=("$(xprop -notype -id "$id" _NET_WM_ICON | md5sum | cut -c1-32)")
  echo "$title: WM_CLASS $wm_class; _NET_WM_ICON ${sizes:-none}"
  case $wm_class in
  "\"$startup\", \"lintaro\"" | "\"$startup\", \"lintaro-regedit\"") ;;
  *) echo "FAIL: $title: WM_CLASS $wm_class does not name the menu entry's StartupWMClass $startup"; fail=1 ;;
  esac
  case " $sizes" in *" 32x32 "*) ;; *) echo "FAIL: $title has no 32x32 icon"; fail=1 ;; esac
  if [[ $title == '"IP-Ping'* ]]; then
    # Minimise only: Motif hints (functions, decorations: minimise 8/32, maximise 16/64), one size.
    read -r functions decorations < <(xprop -id "$id" _MOTIF_WM_HINTS | sed -E 's/.* = 0x[0-9a-f]+, (0x[0-9a-f]+), (0x[0-9a-f]+),.*/\1 \2/')
    sizes=$(xprop -id "$id" WM_NORMAL_HINTS | sed -n 's/.*program specified m..imum size: //p' | sort -u | wc -l)
    echo "$title: _MOTIF_WM_HINTS functions $functions decorations $decorations; minimum and maximum size alike: $([ "$sizes" -eq 1 ] && echo yes || echo no)"
    if (( !(functions & 8) || (functions & 16) || !(decorations & 32) || (decorations & 64) )) || [ "$sizes" -ne 1 ]; then
      echo "FAIL: $title is not a fixed window that minimises only"; fail=1
    fi
  fi
done < <(windows | sed -E 's/^ +(0x[0-9a-f]+) ("[^"]*").*/\1 \2/')
[ "$(printf '%s\n' "${icons[@]}" | sort -u | wc -l)" -eq 1 ] || { echo "FAIL: the windows carry different icons"; fail=1; }

echo "== as a screen reader hears them"
/usr/bin/python3 "$atspi" lintaro Lintaro IP-Ping || fail=1
/usr/bin/python3 "$atspi" lintaro-regedit "Registry Editor" || fail=1
exit "$fail"
