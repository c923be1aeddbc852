#!/bin/sh
# cli_test.sh LINTARO ECHO_LAB: lintaro --ping as a script sees it. Runs inside the
# suite's private network namespace; the silent host lives in the echo lab.
set -u
lintaro=$1
lab_script=$2
work=$(mktemp -d)
lab=lintaro-echo-$$
trap 'sh "$lab_script" down "$lab" 2>/dev/null; rm -rf "$work"' EXIT
export LINTARO_CONFIG_DIR="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$LINTARO_CONFIG_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
failures=0

fail() {
    echo "FAIL $case: $*"
    echo "  stdout:"; sed 's/^/    /' "$work/out"
    echo "  stderr:"; sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
}

# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- COMMAND...: an empty pattern
# checks nothing; stderr must be empty when its pattern is "-".
check() {
    case=$1 want=$2 out_pattern=$3 err_pattern=$4
    shift 5
    "$@" >"$work/out" 2>"$work/err" </dev/null
    got=$?
    [ "$got" -eq "$want" ] || { fail "status $got, wanted $want"; return; }
    if [ -n "$out_pattern" ] && ! grep -Eq -- "$out_pattern" "$work/out"; then
        fail "stdout lacks /$out_pattern/"; return
    fi
    if [ "$err_pattern" = "-" ]; then
        [ -s "$work/err" ] && { fail "stderr is not empty"; return; }
    elif [ -n "$err_pattern" ] && ! grep -Eq -- "$err_pattern" "$work/err"; then
        fail "stderr lacks /$err_pattern/"; return
    fi
    echo "ok   $case"
}

settings() {
    printf '[PING]\r\nValue=example.org\r\nSIZE=100\r\nTIMEOUT=4000\r\nTTL=%s\r\n[PINGFavoriten]\r\n0=a.example\r\n[TABSHEET]\r\nAKTIV=TabSheetPing\r\n' "$1" \
        >"$LINTARO_CONFIG_DIR/PINGINI.ini"
}

settings 64
check "reply" 0 "^Received 100 bytes from 127\.0\.0\.1 in [0-9]+ msecs$" - -- "$lintaro" --ping 127.0.0.1
check "reply by name" 0 "^Host 'localhost' is 127\.0\.0\.1$" - -- "$lintaro" --ping localhost
check "reply with the longest timeout" 0 "^Received " - -- "$lintaro" --ping localhost --timeout 2147483647
check "unknown name" 2 "^Unknown Host 'nosuch\.invalid'$" "nosuch\.invalid: unknown host" -- "$lintaro" --ping nosuch.invalid
check "refused target" 2 "^Host '255\.255\.255\.255' is 255\.255\.255\.255$" "cannot ping 255\.255\.255\.255" -- "$lintaro" --ping 255.255.255.255
check "no route" 1 "^Cannot ping host \(198\.18\.0\.1\) : " - -- "$lintaro" --ping 198.18.0.1 --timeout 200
check "range error in an option" 2 "" "--ttl takes a number from 1 to 255, not \"256\"" -- "$lintaro" --ping 127.0.0.1 --ttl 256
check "range error in a size" 2 "" "--size takes a number from 0 to 65507, not \"-1\"" -- "$lintaro" --ping 127.0.0.1 --size -1
check "number that is no number" 2 "" "--count takes a number from 1 to 2147483647, not \"3x\"" -- "$lintaro" --ping 127.0.0.1 --count 3x
check "bad option" 2 "" "Unknown option 'bogus'" -- "$lintaro" --bogus
check "option without --ping" 2 "" "--count goes with --ping" -- "$lintaro" --count 3
check "control character in the host" 2 "" "without control characters" -- "$lintaro" --ping "$(printf '127.0.0.1\nReceived 1 bytes')"
check "page does not apply" 2 "" "does not apply" -- "$lintaro" --ping 127.0.0.1 --valid-mask 0
check "page cannot be loaded" 2 "" "Cannot load" -- "$lintaro" --ping 127.0.0.1 --page "$work/none.so"
check "help" 0 "--count <N>" - -- "$lintaro" --help
check "version" 0 "^lintaro [0-9.]+$" - -- "$lintaro" --version
check "counted run" 0 "^3 packets transmitted, 3 received, 0% packet loss, time [0-9]+ms$" - -- \
    "$lintaro" --ping 127.0.0.1 --count 3 --interval 10
grep -Eq "^rtt min/avg/max = [0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3} ms$" "$work/out" || fail "no rtt line"
grep -Eq "^--- 127\.0\.0\.1 ping statistics ---$" "$work/out" || fail "no statistics header"
check "counted run without replies" 1 "^2 packets transmitted, 0 received, 100% packet loss, time [0-9]+ms$" - -- \
    "$lintaro" --ping 198.18.0.1 --count 2 --interval 10 --timeout 100
grep -q "^rtt" "$work/out" && fail "an rtt line without replies"

# Whatever the echo makes of 0.0.0.0, the status says what the log says.
case="status matches the log for 0.0.0.0"
"$lintaro" --ping 0.0.0.0 --timeout 300 >"$work/out" 2>"$work/err" </dev/null
got=$?
if grep -q "^Received " "$work/out"; then want=0; elif grep -q "^Cannot ping host " "$work/out"; then want=1; else want=2; fi
[ "$got" -eq "$want" ] && echo "ok   $case" || fail "status $got, the log says $want"

# A stored number the echo refuses comes from the page, not from an option.
settings 300
check "range error from the settings" 2 "" "Range check error" -- "$lintaro" --ping 127.0.0.1
check "range error from the settings, by name" 2 "" "Range check error" -- "$lintaro" --ping localhost

# The numbers of one run leave the stored settings as they were, byte for byte.
settings 64
cp "$LINTARO_CONFIG_DIR/PINGINI.ini" "$work/before.ini"
check "one-run numbers" 0 "^Sending 200 bytes to 127\.0\.0\.1" - -- \
    "$lintaro" --ping 127.0.0.1 --size 200 --ttl 9 --timeout 500 --count 2 --interval 0
case="settings unchanged after one-run numbers"
cmp -s "$work/before.ini" "$LINTARO_CONFIG_DIR/PINGINI.ini" && echo "ok   $case" || fail "PINGINI.ini changed"

# A notice box (here: a settings write that fails) goes to stderr and keeps the reply's status.
check "notice keeps the status" 0 "^Received " "Unable to write" -- \
    env LINTARO_CONFIG_DIR="$work/before.ini/config" "$lintaro" --ping 127.0.0.1

# Ctrl+C ends a counted run with the summary so far.
case="interrupted counted run"
"$lintaro" --ping 127.0.0.1 --count 1000 --interval 100 >"$work/out" 2>"$work/err" &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid"
got=$?
if [ "$got" -eq 0 ] && grep -Eq "^[1-9][0-9]* packets transmitted, [1-9][0-9]* received" "$work/out"; then
    echo "ok   $case"
else
    fail "status $got"
fi

# The silent host of the echo lab ignores echo requests: the run ends at its timeout.
case="silent host"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    if [ "${CI:-}" = true ]; then fail "the echo lab needs root and ip"; else echo "skip $case: needs root and ip"; fi
elif ! sh "$lab_script" up "$lab" >"$work/err" 2>&1; then
    if [ "${CI:-}" = true ]; then fail "the echo lab did not come up"; else echo "skip $case: no echo lab here"; fi
else
    check "silent host" 1 "^Cannot ping host \(198\.18\.3\.2\) : Request timed out$" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 --timeout 300
    check "silent host, counted" 1 "^2 packets transmitted, 0 received, 100% packet loss" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 --timeout 200 --count 2 --interval 0
fi

echo "cli: $failures failed"
[ "$failures" -eq 0 ]
