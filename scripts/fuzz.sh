#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang and runs each for a
# bounded time on a scratch copy of its committed corpus (the seeds and every
# input that once crashed). A crash, leak or sanitizer report fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
dir="$top/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)
targets=(fuzz_inifile fuzz_registry fuzz_echo_reply fuzz_echo6_reply fuzz_hostent)
corpora=(inifile registry echo_reply echo6_reply hostent)

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLINTARO_FUZZ=ON -DBUILD_TESTING=OFF -DLINTARO_WERROR=ON >/dev/null
cmake --build "$dir" -j"$jobs" >/dev/null

passed=0 failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  work="$scratch/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$top/fuzz/${corpora[$i]}/corpus/"* "$work/corpus/"
  bin=$(find "$dir" -type f -name "$t" -perm -u+x | head -n 1)
  if "$bin" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    # "#N DONE cov: C ft: F ..." then "Done N runs in S second(s)": runs, time and edges covered.
    echo "$t: $(grep -E '^Done' "$work/log" | tail -n 1), $(grep -oE 'DONE +cov: [0-9]+' "$work/log" | tail -n 1 | sed 's/DONE *//')"
    passed=$((passed + 1))
  else
    echo "$t FAILED; last lines:"; tail -n 30 "$work/log"
    ls "$work/artifacts"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
