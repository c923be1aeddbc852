#!/bin/sh
# no_ipv6_test.sh LINTARO PRELOAD: lintaro --ping on a system without IPv6, with
# iputils ping as the witness. Two ways to lose it: a kernel without IPv6 (PRELOAD
# makes every IPv6 socket fail, as ipv6.disable=1 does) and IPv6 switched off on every
# link of a network namespace (disable_ipv6, as containers have it), on both socket kinds.
set -u
lintaro=$1
preload=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LINTARO_CONFIG_DIR="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$LINTARO_CONFIG_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The preload comes before the sanitizer's runtime in the list of libraries.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
failures=0
said="^Cannot ping host \(::1\) : IPv6 is not available on this system$"
# The request never leaves the machine: status 2, as the witness gives it.

fail() {
    echo "FAIL $case: $*"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
}

# check NAME STATUS PATTERN -- COMMAND...: the status and a line of the output.
check() {
    case=$1 want=$2 pattern=$3
    shift 4
    "$@" >"$work/out" 2>&1 </dev/null
    got=$?
    [ "$got" -eq "$want" ] || { fail "status $got, wanted $want"; return; }
    grep -Eq -- "$pattern" "$work/out" || { fail "the output lacks /$pattern/"; return; }
    echo "ok   $case"
}

unavailable() { # NAME
    if [ "${CI:-}" = true ]; then
        case=$1 fail "cannot be set up here"
    else
        echo "skip $1: cannot be set up here"
    fi
}

# A preload reaches a program with file capabilities (ping) only when root runs it.
if [ "$(id -u)" -eq 0 ]; then
    check "witness: iputils on a kernel without IPv6" 2 "Address family not supported" -- \
        env LD_PRELOAD="$preload" ping -6 -n -c 1 -W 1 ::1
else
    unavailable "witness: iputils on a kernel without IPv6"
fi
check "kernel without IPv6" 2 "$said" -- env LD_PRELOAD="$preload" "$lintaro" --ping ::1 --timeout 500
check "kernel without IPv6, IPv4" 0 "^Received 56 bytes from 127\.0\.0\.1" -- \
    env LD_PRELOAD="$preload" "$lintaro" --ping 127.0.0.1 --timeout 500

enter="unshare --net"
[ "$(id -u)" -eq 0 ] || enter="unshare --user --map-root-user --net"
# In a namespace of its own: IPv6 off everywhere, and ping sockets open to all or to nobody.
without_ipv6() { # RANGE COMMAND...
    range=$1
    shift
    $enter sh -c 'ip link set lo up &&
        for c in all default lo; do echo 1 >/proc/sys/net/ipv6/conf/$c/disable_ipv6 || exit 77; done &&
        echo "$0" >/proc/sys/net/ipv4/ping_group_range || exit 77
        exec "$@"' "$range" "$@"
}
if ! without_ipv6 "1 0" true 2>/dev/null; then
    unavailable "IPv6 switched off in a namespace"
else
    for kind in "ping socket:0 2147483647" "raw socket:1 0"; do
        name=${kind%%:*} range=${kind#*:}
        check "witness: iputils with IPv6 switched off, $name" 2 "Cannot assign requested address" -- \
            without_ipv6 "$range" ping -6 -n -c 1 -W 1 ::1
        check "IPv6 switched off, $name" 2 "$said" -- without_ipv6 "$range" "$lintaro" --ping ::1 --timeout 500
        check "IPv6 switched off, $name, IPv4" 0 "^Received 56 bytes from 127\.0\.0\.1" -- \
            without_ipv6 "$range" "$lintaro" --ping 127.0.0.1 --timeout 500
    done
fi

echo "no IPv6: $failures failed"
[ "$failures" -eq 0 ]
