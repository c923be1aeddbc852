#!/bin/sh
# include_rule_test.sh TOP: the tree keeps scripts/include_rule.txt, and the check
# rejects an include planted beside an allowed one, naming its file and line.
set -eu
top=$1
checker=$top/scripts/check_includes.py
python3 "$checker" "$top"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/platform/core" "$tree/platform/files" "$tree/platform/network"
cp "$top/scripts/include_rule.txt" "$tree/scripts/"
echo '#pragma once' >"$tree/platform/core/seam.h"
echo '#pragma once' >"$tree/platform/network/lookup.h"
printf '#include "core/seam.h"\n#include "network/lookup.h"\n' >"$tree/platform/files/configdir.cpp"
if found=$(python3 "$checker" "$tree" 2>/dev/null); then
  echo "the planted include passed the check" >&2
  exit 1
fi
expected='platform/files/configdir.cpp:2: platform/files/ may not include platform/network/ ("network/lookup.h")'
[ "$found" = "$expected" ] || { printf 'expected: %s\nfound:    %s\n' "$expected" "$found" >&2; exit 1; }
echo "planted: $found"
