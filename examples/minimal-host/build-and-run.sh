#!/usr/bin/env bash
# build-and-run.sh PREFIX [compiler flags...]: builds the minimal host against the
# tree installed under PREFIX, with nothing but its pkg-config file, and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1; shift
pc=$(dirname "$(find "$prefix" -name lintaro-pinvale.pc -print -quit)")
[ -n "$pc" ] || { echo "no lintaro-pinvale.pc under $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH="$pc${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck disable=SC2046
c++ -std=c++17 -fPIC -Wall -Wextra -Werror "$@" "$here/main.cpp" -o "$out/minimal-host" \
  $(pkg-config --cflags --libs lintaro-pinvale)
"$out/minimal-host" "$(pkg-config --variable=pagedir lintaro-pinvale)/Pinvale.so"
