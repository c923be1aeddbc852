#!/bin/sh
# cli_deadline_test.sh LINTARO DEAD_RESOLVER: a name server that never answers does not hold
# lintaro --ping past its own deadline (timeout plus 30 s for the lookup), nor a
# counted run past -w. The server is an address in a namespace of our own whose
# packets go nowhere.
set -u
lintaro=$1
dead_resolver=$2
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    [ "${CI:-}" = true ] && { echo "FAIL: needs root, unshare and ip"; exit 1; }
    echo "SKIP: needs root, unshare and ip"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
start=$(date +%s)
# Five tries of 30 s: the resolver would wait 150 s, far past the run's deadline.
DEAD_RESOLVER_ATTEMPTS=5 LINTARO_CONFIG_DIR="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
sh "$dead_resolver" "$lintaro" --ping silent-server.lintaro.test --timeout 100 \
    >"$work/out" 2>"$work/err"
status=$?
# The wrapper could not build its namespace: it has failed under CI itself.
[ "$status" -eq 77 ] && { cat "$work/out" "$work/err"; echo "SKIP: no namespace with a dead name server"; exit 77; }
took=$(( $(date +%s) - start ))
cat "$work/out" "$work/err"
if [ "$status" -ne 2 ] || ! grep -q "no end of the run within 30100 ms" "$work/err"; then
    echo "FAIL: status $status"; exit 1
fi
if [ "$took" -gt 60 ]; then
    echo "FAIL: the run took $took s"; exit 1
fi
echo "ok: ended after $took s with status 2"

# -w cuts a counted run's lookup short: the next run starts with the last lookup still
# pending, and ending that one is no outcome of the new run. Status 1: no reply in time.
start=$(date +%s)
LINTARO_CONFIG_DIR="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
sh "$dead_resolver" "$lintaro" --ping silent-server.lintaro.test -c 5 -w 2 >"$work/out" 2>"$work/err"
status=$?
took=$(( $(date +%s) - start ))
cat "$work/out" "$work/err"
if [ "$status" -ne 1 ] || [ -s "$work/err" ] || ! grep -q "^0 packets transmitted, 0 received" "$work/out"; then
    echo "FAIL: -c 5 -w 2: status $status"; exit 1
fi
if [ "$took" -gt 10 ]; then
    echo "FAIL: -c 5 -w 2 took $took s"; exit 1
fi
echo "ok: -c 5 -w 2 ended after $took s with status 1"
