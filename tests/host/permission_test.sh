#!/usr/bin/env bash
# permission_test.sh LINTARO REGEDIT
# As a throw-away account in a network namespace of its own, where the kernel's
# default leaves ping sockets off: the host says why it cannot ping, in both
# languages, with the command for this account's group; that very command then lets
# the account ping. Without a display, the registry viewer answers --help and
# refuses to start rather than aborting.
set -euo pipefail
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $* (CI has it)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to become a throw-away account"
command -v setpriv >/dev/null || skip "setpriv (util-linux) is missing"
command -v sysctl >/dev/null || skip "sysctl (procps) is missing"
if [ -z "${LINTARO_OWN_NETNS:-}" ]; then
  LINTARO_OWN_NETNS=1 exec unshare --net bash "$0" "$@"
fi
ip link set lo up

lintaro=$1 regedit=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the tree the account may read, wherever the build lies.
mkdir -p "$work/tree/bin" "$work/cfg" "$work/home"
cp "$lintaro" "$regedit" "$work/tree/bin/"
for dir in lib share; do
  [ ! -d "$(dirname "$lintaro")/../$dir" ] || cp -a "$(dirname "$lintaro")/../$dir" "$work/tree/"
done
chmod -R a+rX "$work"
id=$((40000 + RANDOM % 20000))
chown "$id:$id" "$work/cfg" "$work/home"

[ "$(cat /proc/sys/net/ipv4/ping_group_range)" = "$(printf '1\t0')" ] ||
  fail "a new namespace should start with ping sockets off, not $(cat /proc/sys/net/ipv4/ping_group_range)"

as_account() {
  setpriv --reuid="$id" --regid="$id" --clear-groups --inh-caps=-all \
    env -i HOME="$work/home" LINTARO_CONFIG_DIR="$work/cfg" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}

expected="sudo sysctl -w net.ipv4.ping_group_range=\"$id $id\""
for lang in en de; do
  for mode in "--ping 127.0.0.1" ""; do
    set +e
    # shellcheck disable=SC2086 # mode is two words or none
    as_account "$work/tree/bin/lintaro" --lang "$lang" $mode >"$work/out" 2>"$work/err"
    rc=$?
    set -e
    echo "== lintaro --lang $lang $mode: exit $rc"; cat "$work/err"
    [ "$rc" -eq 2 ] || fail "a run without permission to ping exits $rc, not 2"
    grep -qF "    $expected" "$work/err" || fail "no exact sysctl command for group $id"
    # The loader ignores $ORIGIN for a program with capabilities: this copy would not start.
    ! grep -q "setcap" "$work/err" || fail "a capability offered for a copy whose libraries the loader cannot find"
    example=$(grep -A1 -E "such as the example|wie das Beispiel" "$work/err" | tail -n1 | sed 's/^ *//')
    [ "$example" = "$work/tree/share/doc/lintaro/examples/60-lintaro-ping.conf" ] && [ -f "$example" ] ||
      fail "the example named is not the running copy's: '$example'"
    if [ "$lang" = en ]; then
      grep -qF "your group (id $id)" "$work/err" || fail "not in English"
    else
      grep -qF "Ihre Gruppe (ID $id)" "$work/err" || fail "not in German"
    fi
  done
done

# A range that other groups have is widened to take in this one, never replaced.
for row in "1 0|$id $id" "100 200|100 $id" "$((id + 1000)) $((id + 2000))|$id $((id + 2000))"; do
  range=${row%|*} widened=${row#*|}
  sysctl -q -w net.ipv4.ping_group_range="$range"
  set +e
  as_account "$work/tree/bin/lintaro" --lang en --ping 127.0.0.1 >"$work/out" 2>"$work/err"
  set -e
  echo "== range \"$range\":"; grep -F "ping_group_range" "$work/err"
  grep -qxF "    sudo sysctl -w net.ipv4.ping_group_range=\"$widened\"" "$work/err" ||
    fail "range \"$range\" is not widened to \"$widened\""
done

# The command as the message gives it, run as root: now the account can ping, and
# the groups that could before still can.
command=$(grep -oE 'sysctl -w net\.ipv4\.ping_group_range="[0-9]+ [0-9]+"' "$work/err" | head -n1)
bash -c "$command" >/dev/null
[ "$(cat /proc/sys/net/ipv4/ping_group_range)" = "$(printf '%s\t%s' "$id" "$((id + 2000))")" ] ||
  fail "the range after '$command' is $(cat /proc/sys/net/ipv4/ping_group_range)"
as_account "$work/tree/bin/lintaro" --ping 127.0.0.1 >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; fail "still no ping after: $command"; }
grep -q '^Received .* bytes from 127\.0\.0\.1' "$work/out" || fail "no reply line after: $command"
echo "== after '$command':"; cat "$work/out"

# Below 2 ms between echoes is a flood: root's to send, not a user's.
set +e
as_account "$work/tree/bin/lintaro" --ping 127.0.0.1 --count 2 --interval 1 >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 2 ] && grep -q "^lintaro: --interval below 2 ms" "$work/err" || { cat "$work/err"; fail "a user may flood: exit $rc"; }
env -i PATH=/usr/bin:/bin HOME="$work/home" LINTARO_CONFIG_DIR="$work/cfg" \
  "$work/tree/bin/lintaro" --ping 127.0.0.1 --count 2 --interval 1 >"$work/out" 2>"$work/err" ||
  { cat "$work/err"; fail "root may not ping every 1 ms"; }
as_account "$work/tree/bin/lintaro" --ping 127.0.0.1 --count 2 --interval 2 >"$work/out" 2>"$work/err" ||
  { cat "$work/err"; fail "a user may not ping every 2 ms"; }

# The registry viewer without a display.
set +e
env -i PATH=/usr/bin:/bin HOME="$work/home" "$work/tree/bin/$(basename "$regedit")" --version >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 0 ] && grep -qE "^lintaro-regedit [0-9.]+$" "$work/out" && [ ! -s "$work/err" ] ||
  { cat "$work/out" "$work/err"; fail "lintaro-regedit --version: exit $rc"; }
set +e
env -i PATH=/usr/bin:/bin HOME="$work/home" LINTARO_CONFIG_DIR="$work/cfg" "$work/tree/bin/$(basename "$regedit")" --help >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 0 ] || { cat "$work/err"; fail "lintaro-regedit --help without a display: exit $rc"; }
grep -q -- "--screenshot" "$work/out" || fail "no usage from lintaro-regedit --help"
set +e
env -i PATH=/usr/bin:/bin HOME="$work/home" LINTARO_CONFIG_DIR="$work/cfg" "$work/tree/bin/$(basename "$regedit")" >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 1 ] || { cat "$work/err"; fail "lintaro-regedit without a display: exit $rc, not 1"; }
grep -q "no display" "$work/err" || fail "lintaro-regedit does not say that the display is missing"
echo "PASS"
