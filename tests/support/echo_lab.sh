#!/bin/sh
# A small network of namespaces for the echo tests, one per run:
#   client 198.18.1.2 -- 198.18.1.1 router 198.18.2.1 -- 198.18.2.2 far host (link MTU 1280)
#                                          198.18.3.1 -- 198.18.3.2 silent host (ignores echo requests)
#   and 198.18.9.0/24 unreachable at the router; 198.18.2.99 is nobody, so the router
#   reports it unreachable once its address resolution gives up, 0.1 s after the request.
#   The client's link carries multicast, and the router answers 224.0.0.1 there.
#   198.18.0.0/15 is reserved for such test beds.
#   IPv6 beside it: echo_lab6.sh.
# Usage: echo_lab.sh up NAME | down NAME. Namespaces are NAME-c, NAME-r, NAME-f, NAME-s.
set -eu
here=$(dirname "$0")
. "$here/echo_lab6.sh"
command=$1
name=$2

down() {
    for n in c r f s; do
        ip netns del "$name-$n" 2>/dev/null || true
    done
}

# Labs of runs that died without cleaning up: their NAME ends in the dead process's id.
reap() {
    for n in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^lintaro-echo-[0-9]+-[crfs]$' || true); do
        pid=${n#lintaro-echo-}
        pid=${pid%-?}
        [ -d "/proc/$pid" ] || ip netns del "$n" 2>/dev/null || true
    done
}

sysctl_in() { # namespace key value
    nsenter --net="/run/netns/$name-$1" sh -c "echo '$3' > /proc/sys/net/ipv4/$2"
}

up() {
    reap
    down
    trap down EXIT
    for n in c r f s; do
        ip netns add "$name-$n"
        ip -n "$name-$n" link set lo up
        prepare6 "$n"
    done
    ip -n "$name-c" link add c0 type veth peer name r0 netns "$name-r"
    ip -n "$name-r" link add r1 mtu 1280 type veth peer name f0 netns "$name-f"
    ip -n "$name-r" link add r2 type veth peer name s0 netns "$name-s"
    ip -n "$name-f" link set f0 mtu 1280

    ip -n "$name-c" addr add 198.18.1.2/24 dev c0
    ip -n "$name-c" addr add 198.18.1.3/24 dev c0
    ip -n "$name-r" addr add 198.18.1.1/24 dev r0
    ip -n "$name-r" addr add 198.18.2.1/24 dev r1
    ip -n "$name-f" addr add 198.18.2.2/24 dev f0
    ip -n "$name-r" addr add 198.18.3.1/24 dev r2
    ip -n "$name-s" addr add 198.18.3.2/24 dev s0
    ip -n "$name-c" link set c0 up
    ip -n "$name-r" link set r0 up
    ip -n "$name-r" link set r1 up
    ip -n "$name-r" link set r2 up
    ip -n "$name-f" link set f0 up
    ip -n "$name-s" link set s0 up
    ip -n "$name-c" route add default via 198.18.1.1
    # The router allows one "unreachable" a second per source, and other ICMP errors
    # to that source use up the allowance: the unreachable net gets a source of its own.
    ip -n "$name-c" route add 198.18.9.0/24 via 198.18.1.1 src 198.18.1.3
    ip -n "$name-f" route add default via 198.18.2.1
    ip -n "$name-s" route add default via 198.18.3.1
    ip -n "$name-r" route add unreachable 198.18.9.0/24
    ip -n "$name-c" route add 224.0.0.0/4 dev c0

    sysctl_in r ip_forward 1
    # Errors come back for every test request, not one a second.
    sysctl_in r icmp_ratelimit 0
    sysctl_in r icmp_echo_ignore_broadcasts 0
    sysctl_in r neigh/r1/mcast_solicit 1
    sysctl_in r neigh/r1/ucast_solicit 0
    sysctl_in r neigh/r1/app_solicit 0
    sysctl_in r neigh/r1/retrans_time_ms 100
    sysctl_in s icmp_echo_ignore_all 1
    sysctl_in c ping_group_range '0 2147483647'
    up6
    trap - EXIT
}

case $command in
up) up ;;
down) down ;;
*) echo "usage: $0 up|down NAME" >&2; exit 2 ;;
esac
