#!/usr/bin/env bash
# deps.sh [run|test]: installs the Debian 12 packages that running (build and
# start lintaro) or testing (also the tests, fuzzers and package checks) needs;
# does nothing when everything is there already. The default is test.
set -euo pipefail
what=${1:-test}

run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libglib2.0-dev qt6-wayland fonts-dejavu-core
  libqt6svg6
)
test_packages=(
  fonts-dejavu-extra
  libgtest-dev googletest libcap-dev
  clang libclang-rt-14-dev
  python3 iproute2 iputils-ping util-linux procps binutils e2fsprogs
  desktop-file-utils appstream man-db dpkg-dev file lintian
  weston xvfb x11-utils dbus at-spi2-core python3-gi gir1.2-atspi-2.0
)
case $what in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "apt-get failed" >&2
  exit 1
fi
