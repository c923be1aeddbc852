#!/bin/sh
# dead_resolver.sh COMMAND [ARG...]: runs COMMAND in a network and mount namespace of
# its own whose only name server, 198.18.53.2, never answers: its packets leave
# through a link that nobody reads. Names come from the files and that server alone
# (its own nsswitch.conf, so no resolver daemon of the machine answers); its own hosts
# file names localhost and hosts-file.lintaro.test (198.18.53.9). Inside,
# LINTARO_DEAD_RESOLVER is set. Exit 77: cannot be built.
# DEAD_RESOLVER_ATTEMPTS (default 1) sets how many 30 s tries the resolver makes.
set -u
if [ "${1:-}" = "--inside" ]; then
    shift
    files=$1
    shift
    ip link set lo up &&
        ip link add v0 type veth peer name v1 &&
        ip addr add 198.18.53.1/24 dev v0 && ip link set v0 up && ip link set v1 up &&
        ip neigh add 198.18.53.2 lladdr 02:00:00:00:00:01 dev v0 &&
        mount --bind "$files/resolv.conf" /etc/resolv.conf &&
        mount --bind "$files/hosts" /etc/hosts &&
        mount --bind "$files/nsswitch.conf" /etc/nsswitch.conf || exit 77
    LINTARO_DEAD_RESOLVER=198.18.53.2 exec "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'nameserver 198.18.53.2\noptions timeout:30 attempts:%s\n' "${DEAD_RESOLVER_ATTEMPTS:-1}" >"$work/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n198.18.53.9 hosts-file.lintaro.test\n' >"$work/hosts"
printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n' >"$work/nsswitch.conf"
enter="unshare --net --mount"
[ "$(id -u)" -eq 0 ] || enter="unshare --user --map-root-user --net --mount"
$enter sh "$0" --inside "$work" "$@"
status=$?
if [ "$status" -eq 77 ] || { [ "$status" -ne 0 ] && ! $enter true 2>/dev/null; }; then
    [ "${CI:-}" = true ] && { echo "FAIL: cannot build the namespace with a dead name server"; exit 1; }
    echo "skip: cannot build the namespace with a dead name server"
    exit 77
fi
exit "$status"
