# The IPv6 side of echo_lab.sh, on the same namespaces and links; sourced by it.
#   client 2001:db8:1::2 -- 2001:db8:1::1 router 2001:db8:2::1 -- 2001:db8:2::2 far host (link MTU 1280)
#          (fe80::2)        (fe80::1)            2001:db8:3::1 -- 2001:db8:3::2 silent host
#   and 2001:db8:9::/64 unreachable at the router; 2001:db8::/32 is for documentation.
#   The router, forwarding, answers the subnet-router anycast address 2001:db8:1:: of
#   the client's link from 2001:db8:1::1; ff02::1%c0 reaches both ends of that link.
# Addresses skip duplicate address detection (nodad, no automatic link-local ones),
# so they are usable at once.

sysctl6_in() { # namespace key value
    nsenter --net="/run/netns/$name-$1" sh -c "echo '$3' > /proc/sys/net/ipv6/$2"
}

# Before any link exists: links made later take these defaults.
prepare6() { # namespace
    sysctl6_in "$1" conf/default/accept_dad 0
    sysctl6_in "$1" conf/default/addr_gen_mode 1
}

addr6() { # namespace device address [options]
    ns=$1 dev=$2 address=$3
    shift 3
    ip -n "$name-$ns" -6 addr add "$address" dev "$dev" nodad "$@"
}

up6() {
    # Neighbour discovery needs a link-local address on every link.
    addr6 c c0 fe80::2/64
    addr6 r r0 fe80::1/64
    addr6 r r1 fe80::1/64
    addr6 f f0 fe80::2/64
    addr6 r r2 fe80::1/64
    addr6 s s0 fe80::2/64
    addr6 c c0 2001:db8:1::2/64
    # Deprecated, so only the route below picks it as a source.
    addr6 c c0 2001:db8:1::3/64 preferred_lft 0
    addr6 r r0 2001:db8:1::1/64
    addr6 r r1 2001:db8:2::1/64
    addr6 f f0 2001:db8:2::2/64
    addr6 r r2 2001:db8:3::1/64
    addr6 s s0 2001:db8:3::2/64
    ip -n "$name-c" -6 route add default via 2001:db8:1::1
    # A source of its own for the unreachable net, as on the IPv4 side.
    ip -n "$name-c" -6 route add 2001:db8:9::/64 via 2001:db8:1::1 src 2001:db8:1::3
    ip -n "$name-f" -6 route add default via 2001:db8:2::1
    ip -n "$name-s" -6 route add default via 2001:db8:3::1
    ip -n "$name-r" -6 route add unreachable 2001:db8:9::/64
    sysctl6_in r conf/all/forwarding 1
    sysctl6_in r icmp/ratelimit 0
    sysctl6_in s icmp/echo_ignore_all 1
}
