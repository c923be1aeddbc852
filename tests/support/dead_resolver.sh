#!/bin/sh
# dead_resolver.sh COMMAND [ARG...]: runs COMMAND in a network and mount namespace of
# its own whose only name server, 198.18.53.2, never answers: its packets leave
# through a link that nobody reads. /etc/hosts still answers. Exit 77: cannot be built.
# DEAD_RESOLVER_ATTEMPTS (default 1) sets how many 30 s tries the resolver makes.
set -u
if [ "${1:-}" = "--inside" ]; then
    shift
    conf=$1
    shift
    ip link set lo up &&
        ip link add v0 type veth peer name v1 &&
        ip addr add 198.18.53.1/24 dev v0 && ip link set v0 up && ip link set v1 up &&
        ip neigh add 198.18.53.2 lladdr 02:00:00:00:00:01 dev v0 &&
        mount --bind "$conf" /etc/resolv.conf || exit 77
    exec "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'nameserver 198.18.53.2\noptions timeout:30 attempts:%s\n' "${DEAD_RESOLVER_ATTEMPTS:-1}" >"$work/resolv.conf"
enter="unshare --net --mount"
[ "$(id -u)" -eq 0 ] || enter="unshare --user --map-root-user --net --mount"
$enter sh "$0" --inside "$work/resolv.conf" "$@"
status=$?
if [ "$status" -eq 77 ] || { [ "$status" -ne 0 ] && ! $enter true 2>/dev/null; }; then
    [ "${CI:-}" = true ] && { echo "FAIL: cannot build the namespace with a dead name server"; exit 1; }
    echo "skip: cannot build the namespace with a dead name server"
    exit 77
fi
exit "$status"
