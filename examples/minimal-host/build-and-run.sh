#!/usr/bin/env bash
# build-and-run.sh PREFIX [compiler flags...]: builds the minimal host against the
# tree installed under PREFIX, with nothing but its pkg-config file, as C++17 (also
# without RTTI), and runs it three ways: a ping of 127.0.0.1; at 72 DPI, where the page's "Big"
# notice must reach the host's own box handler; and without permission to ping, where
# the host must say why no page came up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1; shift
pc=$(dirname "$(find "$prefix" -name lintaro-pinvale.pc -print -quit)")
[ -n "$pc" ] || { echo "no lintaro-pinvale.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH="$pc${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The installed header serves a host without RTTI too; the one that runs keeps it, as
# the sanitizer's check of virtual calls needs it on both sides.
# shellcheck disable=SC2046
c++ -std=c++17 -fno-rtti -fPIC -Wall -Wextra -Werror -fsyntax-only "$here/main.cpp" \
  $(pkg-config --cflags lintaro-pinvale)
# shellcheck disable=SC2046
c++ -std=c++17 -fPIC -Wall -Wextra -Werror "$@" "$here/main.cpp" -o "$out/minimal-host" \
  $(pkg-config --cflags --libs lintaro-pinvale)
page="$(pkg-config --variable=pagedir lintaro-pinvale)/Pinvale.so"
viewer=$(pkg-config --variable=regedit lintaro-pinvale)
[ -x "$viewer" ] || fail "pkg-config names no registry viewer: $viewer"
echo "registry viewer: $viewer"

echo "== minimal host: ping 127.0.0.1"
"$out/minimal-host" "$page"

echo "== minimal host at 72 DPI"
QT_FONT_DPI=72 "$out/minimal-host" "$page" | tee "$out/dense"
grep -qx "minimal-host: notice: Big" "$out/dense" || fail "the Big notice did not reach the host"

echo "== minimal host without permission to ping"
if [ "$(cat /proc/sys/net/ipv4/ping_group_range)" != "$(printf '1\t0')" ]; then
  [ "${CI:-}" != true ] || fail "ping sockets are open here; CI runs this in a namespace of its own"
  echo "SKIP: ping sockets are open to groups here"
  exit 0
fi
set +e
setpriv --bounding-set=-net_raw --inh-caps=-net_raw "$out/minimal-host" "$page" 2>"$out/err"
rc=$?
set -e
cat "$out/err"
[ "$rc" -eq 2 ] || fail "exit $rc, not 2, without a page"
grep -qF "minimal-host: no page (reason 2): Unable to get ping handle: neither an ICMP ping socket nor a raw socket is allowed" \
  "$out/err" || fail "no reason for the missing page"
