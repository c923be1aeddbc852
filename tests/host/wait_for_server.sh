# Sourced by the session tests. wait_for_server PID LOG NAME CHECK...: waits up to ten
# seconds until the command CHECK succeeds while the server PID runs; otherwise prints
# the server's LOG and fails the test, naming the server.
wait_for_server() {
  local pid=$1 log=$2 name=$3
  shift 3
  for _ in $(seq 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log"; echo "FAIL: $name ended"; exit 1; }
    sleep 0.1
  done
  "$@" || { cat "$log"; echo "FAIL: $name did not start"; exit 1; }
}
