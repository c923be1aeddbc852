#!/bin/sh
# cli_deadline_test.sh LINTARO: a name server that never answers does not hold
# lintaro --ping past its own deadline (timeout plus 30 s for the lookup). The
# server is an address in a namespace of our own whose packets go nowhere.
set -u
lintaro=$1
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    [ "${CI:-}" = true ] && { echo "FAIL: needs root, unshare and ip"; exit 1; }
    echo "skip: needs root, unshare and ip"; exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
printf 'nameserver 198.18.53.2\noptions timeout:30 attempts:5\n' >"$work/resolv.conf"

start=$(date +%s)
LINTARO_CONFIG_DIR="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
unshare --net --mount sh -c '
    ip link set lo up &&
    ip link add v0 type veth peer name v1 &&
    ip addr add 198.18.53.1/24 dev v0 && ip link set v0 up && ip link set v1 up &&
    ip neigh add 198.18.53.2 lladdr 02:00:00:00:00:01 dev v0 &&
    mount --bind "$1" /etc/resolv.conf &&
    exec "$2" --ping silent-server.lintaro.test --timeout 100' sh "$work/resolv.conf" "$lintaro" \
    >"$work/out" 2>"$work/err"
status=$?
took=$(( $(date +%s) - start ))
cat "$work/out" "$work/err"
if [ "$status" -ne 2 ] || ! grep -q "no end of the run within 30100 ms" "$work/err"; then
    echo "FAIL: status $status"; exit 1
fi
# The resolver would wait 150 s; the run ends at its deadline.
if [ "$took" -gt 60 ]; then
    echo "FAIL: the run took $took s"; exit 1
fi
echo "ok: ended after $took s with status 2"
