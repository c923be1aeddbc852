#!/usr/bin/env bash
# Sets up, builds and runs every test: a bounded run of each fuzzer, then the
# suite once in a normal build and once with AddressSanitizer and
# UndefinedBehaviorSanitizer, each inside a private network namespace with only
# loopback up, so no test can reach another machine; between the two, the
# installed tree and the Debian package are checked.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)

in_private_net() {
  local enter=(unshare --net)
  [ "$(id -u)" -eq 0 ] || enter=(unshare --user --map-root-user --net)
  "${enter[@]}" sh -c 'ip link set lo up && exec "$@"' sh "$@"
}

run_suite() {
  local dir=$1; shift
  # Tests on whatever an earlier configure of the tree (the package build) left in its cache.
  "$top/scripts/build.sh" "$dir" -DLINTARO_WERROR=ON -DBUILD_TESTING=ON -DLINTARO_BENCH=ON "$@"
  echo "== tests in $dir"
  in_private_net ctest --test-dir "$dir" --no-tests=error --output-on-failure -j"$jobs" --timeout 300
}

# What a distribution gets: the installed tree, validated and run, and the Debian package.
check_package() {
  local dir=$1 prefix deb warnings report
  prefix=$(mktemp -d)
  echo "== installed tree in $prefix"
  cmake --install "$dir" --prefix "$prefix" >/dev/null
  ( cd "$prefix" && find . -mindepth 1 | sort )
  if find "$prefix/lib" -mindepth 1 -maxdepth 1 ! -name lintaro | grep -q .; then
    echo "the public library directory holds more than lib/lintaro" >&2; return 1
  fi
  desktop-file-validate "$prefix/share/applications/org.morvane.lintaro.desktop"
  echo "desktop-file-validate: ok"
  appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.morvane.lintaro.metainfo.xml"
  for page in lintaro lintaro-regedit; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page.1: $warnings" >&2; return 1; }
    MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null | head -n 4
  done
  echo "== installed lintaro --ping 127.0.0.1"
  LINTARO_CONFIG_DIR="$prefix/config" XDG_RUNTIME_DIR="$prefix/runtime" \
    in_private_net sh -c 'mkdir -p -m 700 "$XDG_RUNTIME_DIR" && exec "$0" --ping 127.0.0.1' "$prefix/bin/lintaro"
  rm -rf "$prefix"
  echo "== Debian package"
  ( cd "$dir" && rm -f lintaro_*.deb && cpack -G DEB >/dev/null )
  deb=$(ls "$dir"/lintaro_*.deb)
  dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Depends|Recommends):'
  # grep -q would stop reading early, and dpkg-deb's SIGPIPE then fails the pipeline.
  dpkg-deb -I "$deb" | grep '^ Depends: .*libqt6widgets6' >/dev/null || { echo "no Qt dependency from dpkg-shlibdeps" >&2; return 1; }
  dpkg-deb -c "$deb"
  echo "== lintian (an error or a warning fails; the pedantic notes are shown)"
  # As root lintian says that it would rather not be; that line is no finding.
  report=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>&1) ||
    { echo "$report"; echo "lintian found errors or warnings" >&2; return 1; }
  echo "$report" | grep -v '^running with root privileges' || true
}

export QT_QPA_PLATFORM=offscreen
"$top/scripts/fuzz.sh" "${LINTARO_FUZZ_SECONDS:-20}"
run_suite "$top/build" -DLINTARO_SANITIZE=OFF
check_package "$top/build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
# No suppressions: a leak anywhere, inside Qt callbacks too, fails the run.
export LSAN_OPTIONS="print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite "$top/build-asan" -DLINTARO_SANITIZE=ON

# A host built from the installed tree alone (header and pkg-config file), under ASan.
echo "== example host against the installed tree"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$top/build-asan" --prefix "$prefix" >/dev/null
in_private_net bash "$top/examples/minimal-host/build-and-run.sh" "$prefix" \
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
