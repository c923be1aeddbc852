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

# json_types: each line of the run's output a JSON object of a known type, with the
# fields' types; prints the records' types, one a line.
json_types() {
    python3 -c '
import json, sys
num = (int, float)
def want(r, key, kinds, null=False):
    v = r[key]
    if v is None and null:
        return
    assert isinstance(v, kinds) and not isinstance(v, bool), (key, v)
def near(a, b):
    # The summary rounds to the microsecond what the echoes give exactly.
    assert abs(a - b) < 0.0011, (a, b)
rtts = []  # the round trips of the replies so far, in order
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    t = r["type"]
    if t == "echo":
        for k in ("seq", "family", "bytes", "status"): want(r, k, int)
        for k in ("time", "host", "address", "text"): want(r, k, str)
        want(r, "ttl", int, True); want(r, "rtt_ms", num, True)
        assert (r["ttl"] is None) == (r["rtt_ms"] is None) == (r["status"] != 0), r
        if r["status"] == 0: rtts.append(r["rtt_ms"])
    elif t == "lookup":
        for k in ("seq", "status"): want(r, k, int)
        for k in ("time", "host", "text"): want(r, k, str)
    elif t == "summary":
        for k in ("transmitted", "received", "time_ms"): want(r, k, int)
        want(r, "host", str); want(r, "address", str, True); want(r, "loss_percent", num)
        want(r, "rtt_ms", dict, True); want(r, "jitter_ms", num, True)
        assert (r["rtt_ms"] is None) == (r["jitter_ms"] is None) == (r["received"] == 0), r
        if r["rtt_ms"] is not None:
            for k in ("min", "avg", "max", "mdev"): want(r["rtt_ms"], k, num)
        # The figures are those of the echoes printed before.
        assert r["received"] == len(rtts), (r["received"], rtts)
        sent = r["transmitted"]
        near(r["loss_percent"], (sent - r["received"]) * 100 / sent if sent else 0)
        if rtts:
            mean = sum(rtts) / len(rtts)
            near(r["rtt_ms"]["min"], min(rtts)); near(r["rtt_ms"]["max"], max(rtts)); near(r["rtt_ms"]["avg"], mean)
            near(r["rtt_ms"]["mdev"], max(0, sum(x * x for x in rtts) / len(rtts) - mean * mean) ** 0.5)
            steps = [abs(b - a) for a, b in zip(rtts, rtts[1:])]
            near(r["jitter_ms"], sum(steps) / len(steps) if steps else 0)
        for o in r["outages"]:
            want(o, "start", str); want(o, "end", str, True); want(o, "lost", int); want(o, "ms", int, True)
    else:
        raise AssertionError(t)
    print(t)
' "$work/out"
}

settings() {
    printf '[PING]\r\nValue=example.org\r\nSIZE=100\r\nTIMEOUT=4000\r\nTTL=%s\r\n[PINGFavoriten]\r\n0=a.example\r\n[TABSHEET]\r\nAKTIV=TabSheetPing\r\n' "$1" \
        >"$LINTARO_CONFIG_DIR/PINGINI.ini"
}

registry() {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\r\n"BSControl"=%s\r\n' "$1" \
        >"$LINTARO_CONFIG_DIR/registry.reg"
}

# within MS NAME STATUS STDERR-PATTERN -- COMMAND...: check, and the command ends within MS.
within() {
    limit=$1
    shift
    before=$(date +%s%N)
    check "$@"
    took=$(( ($(date +%s%N) - before) / 1000000 ))
    [ "$took" -le "$limit" ] || fail "took $took ms, more than $limit ms"
}

# Our own name service for one command: NSSWITCH is its hosts line, the name server
# 198.18.53.2 has no route here, so a query for it fails at once, and $work/hosts
# (the machine's until a row writes its own) is the hosts file.
cp /etc/hosts "$work/hosts"
resolving() {
    printf 'hosts: %s\n' "$1" >"$work/nsswitch.conf"
    printf 'nameserver 198.18.53.2\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"
    shift
    unshare --mount sh -c 'mount --bind "$1" /etc/nsswitch.conf && mount --bind "$2" /etc/resolv.conf &&
        mount --bind "$3" /etc/hosts && shift 3 && exec "$@"' sh "$work/nsswitch.conf" "$work/resolv.conf" "$work/hosts" "$@"
}

settings 64
check "reply" 0 "^Received 100 bytes from 127\.0\.0\.1 in [0-9]+ msecs$" - -- "$lintaro" --ping 127.0.0.1
check "reply by name" 0 "^Host 'localhost' is 127\.0\.0\.1$" - -- "$lintaro" --ping localhost
check "reply with the longest timeout" 0 "^Received " - -- "$lintaro" --ping localhost --timeout 2147483647
# Requests that never left the machine are status 2, with the page's reason.
check "refused target" 2 "^Host '255\.255\.255\.255' is 255\.255\.255\.255$" \
    "^lintaro: cannot ping 255\.255\.255\.255: Bad Destination$" -- "$lintaro" --ping 255.255.255.255
check "no route" 2 "^Cannot ping host \(198\.18\.0\.1\) : Destination network unreachable$" \
    "^lintaro: cannot ping 198\.18\.0\.1: Destination network unreachable$" -- "$lintaro" --ping 198.18.0.1 --timeout 200
check "multicast without a route" 2 "" "^lintaro: cannot ping 224\.0\.0\.1: Destination network unreachable$" -- \
    "$lintaro" --ping 224.0.0.1 --timeout 200
check "IPv4-mapped address" 2 "" "^lintaro: cannot ping ::ffff:127\.0\.0\.1: " -- "$lintaro" --ping ::ffff:127.0.0.1 --timeout 200
check "broadcast of loopback's subnet" 2 "" "^lintaro: cannot ping 127\.255\.255\.255: General failure$" -- \
    "$lintaro" --ping 127.255.255.255 --timeout 200

# A name that does not exist and a name service that cannot be reached say different things.
case="name services"
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    if [ "${CI:-}" = true ]; then fail "own name services need root and unshare"; else echo "skip $case: needs root"; fi
else
    check "unknown name" 2 "^Unknown Host 'nosuch\.lintaro\.test'$" "^lintaro: nosuch\.lintaro\.test: unknown host$" -- \
        resolving files "$lintaro" --ping nosuch.lintaro.test
    check "name server out of reach" 2 "^Unknown Host 'nosuch\.lintaro\.test'$" \
        "^lintaro: nosuch\.lintaro\.test: temporary failure in name resolution$" -- \
        resolving "files dns" "$lintaro" --ping nosuch.lintaro.test
    check "unknown name, --json" 2 '^\{"host":"nosuch\.lintaro\.test","seq":1,"status":11001,"text":"Unknown Host .nosuch\.lintaro\.test.","time":"[^"]+","type":"lookup"\}$' \
        "^lintaro: nosuch\.lintaro\.test: unknown host$" -- resolving files "$lintaro" --ping nosuch.lintaro.test --json
    [ "$(json_types | tr '\n' ' ')" = "lookup summary " ] || fail "not a lookup record and a summary"
fi

# Output that cannot be written is no success.
check "stdout on a full disk" 2 "" "^lintaro: write error: No space left on device$" -- \
    sh -c 'exec "$0" --ping 127.0.0.1 >/dev/full' "$lintaro"
check "counted, stdout on a full disk" 2 "" "^lintaro: write error: No space left on device$" -- \
    sh -c 'exec "$0" --ping 127.0.0.1 --count 2 --interval 10 >/dev/full' "$lintaro"

# Standard error carries our reasons only, also without XDG_RUNTIME_DIR (root, su, cron).
check "version without a runtime directory" 0 "^lintaro [0-9.]+$" - -- env -u XDG_RUNTIME_DIR "$lintaro" --version
check "reply without a runtime directory" 0 "^Received " - -- env -u XDG_RUNTIME_DIR "$lintaro" --ping 127.0.0.1
check "screenshot" 0 "" - -- "$lintaro" --lang en --screenshot "$work/page.png"
# A box of a run without a display is a line on stderr, and the picture is written.
rm -f "$work/page.png"
check "screenshot with the notice of 72 DPI" 0 "page\.png$" "^lintaro: Big$" -- \
    env QT_FONT_DPI=72 "$lintaro" --lang en --screenshot "$work/page.png"
case="the screenshot at 72 DPI is a PNG"
head -c 8 "$work/page.png" 2>/dev/null | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" && echo "ok   $case" || fail "no PNG"

# A page that does not apply starts no run and ends at once, whatever the timeout.
for value in '"0"' 'hex:00'; do
    registry "$value"
    for timeout in 1 2147483647; do
        within 1000 "BSControl=$value, --timeout $timeout" 2 "" "does not apply" -- \
            "$lintaro" --ping 127.0.0.1 --timeout "$timeout"
        grep -q "^lintaro: Invalid data type for 'BSControl'$" "$work/err" || fail "no reason from the page"
    done
done
rm -f "$LINTARO_CONFIG_DIR/registry.reg"
check "range error in an option" 2 "" "--ttl takes a number from 1 to 255, not \"256\"" -- "$lintaro" --ping 127.0.0.1 --ttl 256
check "range error in a size" 2 "" "--size takes a number from 0 to 65507, not \"-1\"" -- "$lintaro" --ping 127.0.0.1 --size -1
check "number that is no number" 2 "" "--count takes a number from 1 to 2147483647, not \"3x\"" -- "$lintaro" --ping 127.0.0.1 --count 3x
check "bad option" 2 "" "Unknown option 'bogus'" -- "$lintaro" --bogus
check "option without --ping" 2 "" "--count goes with --ping" -- "$lintaro" --count 3
check "control character in the host" 2 "" "without control characters" -- "$lintaro" --ping "$(printf '127.0.0.1\nReceived 1 bytes')"
check "page does not apply" 2 "" "does not apply" -- "$lintaro" --ping 127.0.0.1 --valid-mask 0
check "a mask of all 32 bits" 0 "^Received " - -- "$lintaro" --ping 127.0.0.1 --valid-mask 0xFFFFFFFF
check "page cannot be loaded" 2 "" "Cannot load" -- "$lintaro" --ping 127.0.0.1 --page "$work/none.so"
check "help" 0 "--count <N>" - -- "$lintaro" --help
grep -Eq "^  -w <S> " "$work/out" && grep -q "^  --until-reply " "$work/out" || fail "no -w or --until-reply in --help"

# iputils' short forms in iputils' units mix with the long ones; the last given wins.
settings 64
check "-s after --size" 0 "^Sending 30 bytes to 127\.0\.0\.1" - -- "$lintaro" --ping 127.0.0.1 -s 100 --size 200 -s 30
check "--size after -s" 0 "^Sending 200 bytes to 127\.0\.0\.1" - -- "$lintaro" --ping 127.0.0.1 -s 30 --size 200
check "-c after --count" 0 "^2 packets transmitted, 2 received" - -- "$lintaro" --ping 127.0.0.1 --count 5 -c2 -i 0
check "--count after -c" 0 "^3 packets transmitted, 3 received" - -- "$lintaro" --ping 127.0.0.1 -c 2 --count 3 -i 0
# The round trips in milliseconds: in order, and no deviation wider than half the spread.
python3 -c '
import re, sys
m = re.search(r"^rtt min/avg/max/mdev = ([0-9.]+)/([0-9.]+)/([0-9.]+)/([0-9.]+) ms$", open(sys.argv[1]).read(), re.M)
lo, avg, hi, mdev = map(float, m.groups())
assert lo <= avg <= hi and mdev <= (hi - lo) / 2 + 0.001, m.group(0)
' "$work/out" || fail "the round trip figures do not fit together"
within 1500 "-i in seconds after --interval" 0 "^3 packets transmitted" - -- \
    "$lintaro" --ping 127.0.0.1 -c 3 --interval 5000 -i 0.05
within 1500 "--interval in milliseconds after -i" 0 "^3 packets transmitted" - -- \
    "$lintaro" --ping 127.0.0.1 -c 3 -i 5 --interval 50
check "--ttl after a -t out of range" 0 "^Received " - -- "$lintaro" --ping 127.0.0.1 -t 0 --ttl 9
check "-t out of range" 2 "" "^lintaro: -t takes a number from 1 to 255, not \"0\"$" -- "$lintaro" --ping 127.0.0.1 -t 0
check "-i that is no number" 2 "" "^lintaro: -i takes seconds from 0\.000 to 3600\.000, not \"0,5\"$" -- \
    "$lintaro" --ping 127.0.0.1 -c 2 -i 0,5
check "-W of 0" 2 "" "^lintaro: -W takes seconds from 0\.001 to 2147483\.647, not \"0\"$" -- "$lintaro" --ping 127.0.0.1 -W 0
# Seconds are rounded to milliseconds: just past the most, once rounded, is refused.
check "-W past the most once rounded" 2 "" "^lintaro: -W takes seconds from 0\.001 to 2147483\.647, not \"2147483\.6476\"$" -- \
    "$lintaro" --ping 127.0.0.1 -W 2147483.6476
check "-w of nan" 2 "" "^lintaro: -w takes seconds from 0\.001 to 2147483\.647, not \"nan\"$" -- "$lintaro" --ping 127.0.0.1 -w nan
check "-w without --ping" 2 "" "^lintaro: -w goes with --ping$" -- "$lintaro" -w 1
# -4 and -6: an address of the other family is refused before anything is sent; the last given wins.
check "-4 with an IPv6 address" 2 "" "^lintaro: -4 pings over IPv4, and ::1 is an IPv6 address$" -- "$lintaro" --ping ::1 -4
check "-6 with an IPv4 address" 2 "" "^lintaro: -6 pings over IPv6, and 127\.0\.0\.1 is an IPv4 address$" -- \
    "$lintaro" --ping 127.0.0.1 -6
grep -q "^Sending" "$work/out" && fail "a request went out"
check "-4 after -6" 0 "^Received .* from 127\.0\.0\.1 " - -- "$lintaro" --ping 127.0.0.1 -6 -4
check "-6 after -4" 2 "" "^lintaro: -6 pings over IPv6, and 127\.0\.0\.1 is an IPv4 address$" -- "$lintaro" --ping 127.0.0.1 -4 -6
check "-6 without --ping" 2 "" "^lintaro: -6 goes with --ping$" -- "$lintaro" -6
# -w ends a long count in time, with the summary.
within 1800 "-w ends a long count" 0 "^([89]|1[01]) packets transmitted, ([89]|1[01]) received" - -- \
    "$lintaro" --ping 127.0.0.1 -c 1000 -i 0.1 -w 1
check "-q prints only the summary" 0 "^--- 127\.0\.0\.1 ping statistics ---$" - -- "$lintaro" --ping 127.0.0.1 -q -c 2 -i 0
[ "$(head -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] && ! grep -Eq "^(Resolving|Host|Sending|Received) " "$work/out" ||
    fail "-q printed more than the summary"
check "-D" 0 "^\[[0-9]{10}\.[0-9]{6}\] Received 56 bytes from 127\.0\.0\.1 in [0-9]+ msecs$" - -- \
    "$lintaro" --ping 127.0.0.1 -D -c 2 -i 0 -s 56
# Every log line is stamped, in order; the summary is as iputils prints it.
sed '/^$/,$d' "$work/out" | awk '!/^\[[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9]\] / { bad = 1 } { t = substr($1, 2) + 0; if (t < last) bad = 1; last = t }
    END { exit bad || NR != 8 }' || fail "-D: a log line without its stamp, or stamps out of order"
grep -Eq "^\[.*(---|packets transmitted|rtt)" "$work/out" && fail "-D stamped the summary"
check "--json" 0 '^\{"address":"127\.0\.0\.1","bytes":56,"family":4,' - -- "$lintaro" --ping 127.0.0.1 --json -c 3 -i 0 -s 56
case="--json lines"
[ "$(json_types | tr '\n' ' ')" = "echo echo echo summary " ] && grep -q '"seq":3,' "$work/out" &&
    grep -q '"transmitted":3,' "$work/out" && grep -Eq '"time":"20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}([+-][0-9]{2}:[0-9]{2}|Z)"' "$work/out" &&
    grep -q '"outages":\[\]' "$work/out" && echo "ok   $case" || fail "not three echo records and a summary"
check "--json, one run" 0 '"type":"summary"' - -- "$lintaro" --ping 127.0.0.1 --json
[ "$(json_types | tr '\n' ' ')" = "echo summary " ] || fail "not an echo record and a summary"
within 3000 "--until-reply with a host that answers" 0 "^1 packets transmitted, 1 received" - -- \
    "$lintaro" --ping 127.0.0.1 --until-reply -i 0.01 -w 5
check "version" 0 "^lintaro [0-9.]+$" - -- "$lintaro" --version
check "counted run" 0 "^5 packets transmitted, 5 received, 0% packet loss, time [0-9]+ms$" - -- \
    "$lintaro" --ping 127.0.0.1 --count 5 --interval 10
# Microseconds, so loopback's round trips and their spread are not 0.000.
grep -Eq "^rtt min/avg/max/mdev = [0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3} ms$" "$work/out" ||
    fail "no rtt line"
grep -Eq "^rtt .*[= /]0\.000[/ ]" "$work/out" && fail "a round-trip figure of 0.000 ms"
grep -Eq "^--- 127\.0\.0\.1 ping statistics ---$" "$work/out" || fail "no statistics header"
check "counted run that cannot send" 2 "^0 packets transmitted, 0 received, time [0-9]+ms$" \
    "cannot ping 198\.18\.0\.1: Destination network unreachable" -- \
    "$lintaro" --ping 198.18.0.1 --count 2 --interval 10 --timeout 100
grep -q "^rtt" "$work/out" && fail "an rtt line without replies"

# Whatever the echo makes of 0.0.0.0, the status says what the log says.
case="status matches the log for 0.0.0.0"
"$lintaro" --ping 0.0.0.0 --timeout 300 >"$work/out" 2>"$work/err" </dev/null
got=$?
if grep -q "^Received " "$work/out"; then want=0; elif grep -q "^Cannot ping host " "$work/out"; then want=1; else want=2; fi
[ "$got" -eq "$want" ] && echo "ok   $case" || fail "status $got, the log says $want"

# A stored TTL of 0 never leaves the machine.
settings 0
check "stored TTL of 0" 2 "^Cannot ping host \(127\.0\.0\.1\) : Bad option$" "^lintaro: cannot ping 127\.0\.0\.1: Bad option$" -- \
    "$lintaro" --ping 127.0.0.1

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
    # An ICMP error from the network: the request went out.
    check "unreachable at the router" 1 "^Cannot ping host \(198\.18\.9\.1\) : Destination host unreachable$" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.9.1 --timeout 1000
    check "subnet broadcast" 2 "^Cannot ping host \(198\.18\.1\.255\) : General failure$" \
        "^lintaro: cannot ping 198\.18\.1\.255: General failure$" -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.1.255 --timeout 300
    # -w cuts the wait for the last reply short, and -W after --timeout holds.
    within 2000 "-w with a silent host" 1 "^[1-9] packets transmitted, 0 received, 100% packet loss" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 -c 100 --timeout 200 -W 5 -w 1 -i 0
    within 1500 "-W in seconds after --timeout" 1 "^Cannot ping host \(198\.18\.3\.2\) : Request timed out$" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 --timeout 5000 -W 0.2
    within 2500 "--until-reply -w with a silent host" 1 "^[1-9][0-9]* packets transmitted, 0 received" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 --until-reply -i 0.2 -W 0.2 -w 1

    # A host that stops answering for a few requests and comes back: echo_ignore
    # flips in its namespace when the output shows two replies, then three losses.
    lab_ignore() { nsenter --net="/run/netns/$lab-$1" sh -c "echo $2 >/proc/sys/net/ipv4/icmp_echo_ignore_all"; }
    # wait_for COUNT PATTERN: until the run's output has COUNT lines of PATTERN (10 s at most).
    wait_for() { # N PATTERN [FILE]: until FILE ($work/out) has N lines that match
        tries=0
        until [ "$(grep -Ec -- "$2" "${3:-$work/out}")" -ge "$1" ] || [ "$tries" -ge 500 ]; do
            sleep 0.02
            tries=$((tries + 1))
        done
    }
    # background COMMAND...: runs it with its output in $work/out and $work/err, its pid
    # in $pid. Both are emptied first, so that wait_for never counts the last row's lines.
    background() {
        : >"$work/out"
        : >"$work/err"
        "$@" >"$work/out" 2>"$work/err" </dev/null &
        pid=$!
    }
    case="outage"
    background ip netns exec "$lab-c" "$lintaro" --ping 198.18.2.2 -c 14 -i 0.1 -W 0.2
    wait_for 2 "^Received "
    lab_ignore f 1
    wait_for 3 "Request timed out"
    lab_ignore f 0
    wait "$pid"
    got=$?
    line=$(grep -E "^outage: [0-9]+ lost from [0-9]{2}:[0-9]{2}:[0-9]{2} to [0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9]+ ms\)$" "$work/out")
    lost=$(echo "$line" | cut -d' ' -f2)
    ms=$(echo "$line" | sed -n 's/.*(\([0-9]*\) ms)$/\1/p')
    # Each lost request waited its 200 ms before the next went out.
    if [ "$got" -ne 0 ] || [ "$(echo "$line" | grep -c .)" -ne 1 ] || [ "${lost:-0}" -lt 3 ] ||
        [ "$ms" -lt $((lost * 200 - 20)) ] || [ "$ms" -gt $((lost * 200 + 500)) ]; then
        fail "status $got, outage line \"$line\""
    elif ! tail -n 1 "$work/out" | grep -Eqx "outages: 1, longest $ms ms \($lost lost\)"; then
        fail "the summary does not end with the outage"
    elif ! grep -A1 -E "^outage: " "$work/out" | grep -q "^Resolving host " ||
        [ "$(grep -B1 -E "^outage: " "$work/out" | head -n 1 | cut -c1-9)" != "Received " ]; then
        fail "the outage line is not right after the reply that ends it"
    else
        echo "ok   $case"
    fi
    lab_ignore f 0
    # One lost request is no outage.
    check "single losses are no outage" 1 "^2 packets transmitted, 0 received" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 -c 2 -i 0 -W 0.1
    grep -q "^outage" "$work/out" && fail "an outage line without a reply"
    check "--json of a silent host" 1 '"outages":\[\{"end":null,"lost":2,"ms":null,"start":"[^"]+"\}\],"received":0,"rtt_ms":null' - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 -c 2 -i 0 -W 0.1 -s 40 --json
    # Without a reply, bytes are those that were to be echoed.
    [ "$(json_types | tr '\n' ' ')" = "echo echo summary " ] && grep -q '"status":11010,' "$work/out" &&
        [ "$(grep -c '"bytes":40,' "$work/out")" -eq 2 ] ||
        fail "not two echo records of 40 bytes that timed out and a summary"

    # --until-reply: the silent host starts answering after two losses; the pause
    # between a timeout and the next request leaves time to flip it, so exactly two
    # are lost, which is an outage.
    case="--until-reply with a host that comes back"
    background ip netns exec "$lab-c" "$lintaro" --ping 198.18.3.2 --until-reply -i 0.5 -W 0.1
    wait_for 2 "Request timed out"
    lab_ignore s 0
    wait "$pid"
    got=$?
    lab_ignore s 1
    if [ "$got" -eq 0 ] && [ "$(grep -c "^Received " "$work/out")" -eq 1 ] &&
        grep -q "^3 packets transmitted, 1 received" "$work/out" &&
        grep -Eq "^outage: 2 lost from .* \((9[5-9][0-9]|1[01][0-9][0-9]) ms\)$" "$work/out" &&
        grep -Eqx "outages: 1, longest (9[5-9][0-9]|1[01][0-9][0-9]) ms \(2 lost\)" "$work/out"; then
        echo "ok   $case"
    else
        fail "status $got"
    fi

    # A name of both families in the hosts file: -4 and -6 each take their own, and
    # without either the page's IPv4 first holds.
    printf '%s.lintaro.test\n' '198.18.2.2 both' '2001:db8:2::2 both' '198.18.2.2 v4' '2001:db8:2::2 v6' >"$work/hosts"
    check "-4 with a name of both families" 0 "^Received 56 bytes from 198\.18\.2\.2 in [0-9]+ msecs$" - -- \
        resolving files ip netns exec "$lab-c" "$lintaro" --ping both.lintaro.test -4 -s 56
    check "-6 with a name of both families" 0 "^Received 56 bytes from 2001:db8:2::2 in [0-9]+ msecs$" - -- \
        resolving files ip netns exec "$lab-c" "$lintaro" --ping both.lintaro.test -6 -s 56
    grep -q "^Host 'both\.lintaro\.test' is 2001:db8:2::2$" "$work/out" || fail "not the IPv6 address"
    check "-6 --json with a name of both families" 0 '^\{"address":"2001:db8:2::2","bytes":56,"family":6,' - -- \
        resolving files ip netns exec "$lab-c" "$lintaro" --ping both.lintaro.test -6 -s 56 --json
    check "a name of both families without -4 or -6" 0 "^Host 'both\.lintaro\.test' is 198\.18\.2\.2$" - -- \
        resolving files ip netns exec "$lab-c" "$lintaro" --ping both.lintaro.test
    check "-6 with a name without IPv6" 2 "^Unknown Host 'v4\.lintaro\.test'$" \
        "^lintaro: v4\.lintaro\.test has no IPv6 address \(-6\)$" -- \
        resolving files ip netns exec "$lab-c" "$lintaro" --ping v4.lintaro.test -6
    check "-4 with a name without IPv4" 2 "^Unknown Host 'v6\.lintaro\.test'$" \
        "^lintaro: v6\.lintaro\.test has no IPv4 address \(-4\)$" -- \
        resolving files ip netns exec "$lab-c" "$lintaro" --ping v6.lintaro.test -4
    check "-4 with the far host's IPv6 address" 2 "" "^lintaro: -4 pings over IPv4, and 2001:db8:2::2 is an IPv6 address$" -- \
        ip netns exec "$lab-c" "$lintaro" --ping 2001:db8:2::2 -4
    check "-6 with the far host's IPv4 address" 2 "" "^lintaro: -6 pings over IPv6, and 198\.18\.2\.2 is an IPv4 address$" -- \
        ip netns exec "$lab-c" "$lintaro" --ping 198.18.2.2 -6
    cp /etc/hosts "$work/hosts"

    # --until-reply with a host whose address appears after two seconds: until then the
    # router reports it unreachable, and the run keeps asking.
    case="--until-reply with a host whose address appears"
    before=$(date +%s%N)
    background ip netns exec "$lab-c" "$lintaro" --ping 198.18.2.50 --until-reply -i 0.5 -W 0.3 -w 10
    wait_for 5 "Destination host unreachable$"
    ip -n "$lab-f" addr add 198.18.2.50/24 dev f0
    wait "$pid"
    got=$?
    took=$(( ($(date +%s%N) - before) / 1000000 ))
    ip -n "$lab-f" addr del 198.18.2.50/24 dev f0
    unreachable=$(grep -c "^Cannot ping host (198\.18\.2\.50) : Destination host unreachable$" "$work/out")
    if [ "$got" -eq 0 ] && [ "$unreachable" -ge 5 ] && [ "$took" -ge 2000 ] &&
        [ "$(grep -c "^Received [0-9]* bytes from 198\.18\.2\.50 " "$work/out")" -eq 1 ] &&
        grep -q "^$((unreachable + 1)) packets transmitted, 1 received" "$work/out" && [ ! -s "$work/err" ]; then
        echo "ok   $case"
    else
        fail "status $got after $took ms, $unreachable unreachable"
    fi

    # --until-reply with a name that appears in the hosts file after two failed lookups:
    # the run asks again every interval, and stops at the first reply.
    case="--until-reply with a name that appears"
    background resolving files ip netns exec "$lab-c" "$lintaro" --ping late.lintaro.test --until-reply -i 0.5 -W 0.3 -w 10
    wait_for 2 "^lintaro: late\.lintaro\.test: unknown host$" "$work/err"
    echo '198.18.2.2 late.lintaro.test' >>"$work/hosts"
    wait "$pid"
    got=$?
    cp /etc/hosts "$work/hosts"
    unknown=$(grep -c "^lintaro: late\.lintaro\.test: unknown host$" "$work/err")
    if [ "$got" -eq 0 ] && [ "$unknown" -ge 2 ] && [ "$(grep -c "^Received " "$work/out")" -eq 1 ] &&
        grep -q "^1 packets transmitted, 1 received" "$work/out"; then
        echo "ok   $case"
    else
        fail "status $got, $unknown failed lookups"
    fi
    # An address of the other family can never be pinged: that ends it at once.
    check "--until-reply with an address of the other family" 2 "" \
        "^lintaro: -4 pings over IPv4, and 2001:db8:2::2 is an IPv6 address$" -- \
        ip netns exec "$lab-c" "$lintaro" --ping 2001:db8:2::2 -4 --until-reply -w 5

    # One lost request between replies: no outage line, but an outage of 1 in --json.
    # -i 0.5 -W 0.1 leaves time to flip the far host back before the next request.
    one_loss() { # REPLY-PATTERN LOSS-PATTERN [OPTIONS...]
        reply=$1 loss=$2
        shift 2
        background ip netns exec "$lab-c" "$lintaro" --ping 198.18.2.2 -c 5 -i 0.5 -W 0.1 "$@"
        wait_for 2 "$reply"
        lab_ignore f 1
        wait_for 1 "$loss"
        lab_ignore f 0
        wait "$pid"
    }
    case="a single loss between replies"
    one_loss "^Received " "Request timed out$"
    got=$?
    if [ "$got" -eq 0 ] && grep -q "^5 packets transmitted, 4 received, 20% packet loss" "$work/out" &&
        ! grep -Eq "^outage" "$work/out" && tail -n 1 "$work/out" | grep -q "^rtt "; then
        echo "ok   $case"
    else
        fail "status $got, or an outage line for one loss"
    fi
    case="--json of a single loss between replies"
    one_loss '"status":0,' '"status":11010,' --json
    got=$?
    if [ "$got" -eq 0 ] && [ "$(json_types | tr '\n' ' ')" = "echo echo echo echo echo summary " ] &&
        tail -n 1 "$work/out" | python3 -c '
import json, sys
s = json.load(sys.stdin)
[o] = s["outages"]
assert s["received"] == 4 and o["lost"] == 1 and o["end"] is not None and 450 <= o["ms"] <= 800, s
'; then
        echo "ok   $case"
    else
        fail "status $got, or not one outage of 1 lost"
    fi

    # With a route, a multicast request leaves; the lab's router answers it.
    check "multicast with a route" 0 "^Received [0-9]+ bytes from 224\.0\.0\.1 in [0-9]+ msecs$" - -- \
        ip netns exec "$lab-c" "$lintaro" --ping 224.0.0.1 --timeout 1000
fi

echo "cli: $failures failed"
[ "$failures" -eq 0 ]
