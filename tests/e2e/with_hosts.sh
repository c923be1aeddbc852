#!/bin/sh
# with_hosts.sh PROGRAM [ARGS...]: runs PROGRAM in mount and network namespaces of its
# own, with hosts.test as /etc/hosts and fe80::1 on loopback, so names and scoped
# addresses resolve the same on every machine. Exits 77 (skipped) where the
# namespaces cannot be made, except in CI, where that is a failure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${LINTARO_HOSTS_NS:-}" != 1 ]; then
    user=""
    [ "$(id -u)" -eq 0 ] || user="--user --map-root-user"
    if ! unshare $user --mount --net true 2>/dev/null; then
        echo "with_hosts.sh: cannot make mount and network namespaces here" >&2
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
    LINTARO_HOSTS_NS=1 exec unshare $user --mount --net sh "$0" "$@"
fi
mount --make-rprivate /
mount --bind "$here/hosts.test" /etc/hosts
ip link set lo up
ip addr add fe80::1/64 dev lo nodad
exec "$@"
