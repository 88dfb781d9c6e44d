#!/usr/bin/env bash
# The offline exchange as a user starts it (scripts/offline-exchange.sh),
# watched by mdwatch, a client of the market-data library:
#
#   offline_exchange_test.sh CASE BUILD_DIR MDWATCH
#
#   md-restart      `stop md` ends the client's connection and the port
#                   refuses while the rest of the exchange stays up;
#                   `restart md` listens on the same port and the client
#                   reconnects, logs in and gets quotes again
#   feeder-restart  `stop feeder` silences the group until the library
#                   reports it lost; `restart feeder` sends to the same
#                   group and port, the counter going on, and the client
#                   hears it again
#
# Every wait is for a line to appear, with a limit a busy machine meets.
set -euo pipefail

if [ "${1:-}" != inside ]; then
  case=$1 build=$2
  top=$(cd "$(dirname "$0")/../.." && pwd)
  WORK=$(mktemp -d /tmp/offline-exchange-test-XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
  export WORK MDWATCH=$3
  status=0
  bash "$top/scripts/offline-exchange.sh" --build "$build" --run "$WORK/run" -- \
    bash "$0" inside "$case" >"$WORK/exchange.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$WORK/exchange.out"
    for f in "$WORK"/run/exchange/fronts.out "$WORK"/watch*; do
      [ -f "$f" ] && { echo "---- $f"; tail -n 30 "$f"; }
    done
  fi
  exit "$status"
fi

# --- inside the running exchange (its variables are set) ---
case=$2
out=$OFFLINE_EXCHANGE_DIR/fronts.out
fail() {
  echo "FAIL $case: $*" >&2
  exit 1
}
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
has() { grep -qE -- "$1" "$2"; }
# A quote arrived after the n-th "connected" of a watch file.
quoted_after_connect() { awk -v n="$1" '/^connected/ {c++} c >= n && /^quote / {q = 1} END {exit !q}' "$2"; }
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
console() { echo "$1" >"$OFFLINE_FRONTS_IN"; }

watchers=()
end_watchers() {
  local pid
  for pid in "${watchers[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap end_watchers EXIT

case $case in
  md-restart)
    watch=$WORK/watch-md
    "$MDWATCH" --seconds 600 "tcp://127.0.0.1:$OFFLINE_MD_PORT" 10000001 >"$watch" 2>"$watch.log" &
    watchers+=($!)
    wait_for 60 quoted_after_connect 1 "$watch" || fail "no quote before the stop"
    console "stop md"
    wait_for 60 has "^md front stopped on 127\.0\.0\.1:$OFFLINE_MD_PORT\$" "$out" || fail "no reply to stop md"
    wait_for 60 has '^disconnected ' "$watch" || fail "the client's connection did not end"
    ! accepts "$OFFLINE_MD_PORT" || fail "the market-data port accepts while the front is down"
    accepts "$OFFLINE_TD_PORT" || fail "the trading front went down with the market-data front"
    console "restart md"
    wait_for 60 has "^md front listening again on 127\.0\.0\.1:$OFFLINE_MD_PORT\$" "$out" ||
      fail "no reply to restart md"
    wait_for 60 quoted_after_connect 2 "$watch" || fail "the client did not reconnect and get quotes again"
    awk '/^connected/ {c++} c == 2 && /^login / {print $2; exit}' "$watch" | grep -qx 0 ||
      fail "no successful login after the reconnection"
    ;;
  feeder-restart)
    watch=$WORK/watch-feeder
    "$MDWATCH" --seconds 600 --interface 127.0.0.1 "$OFFLINE_MULTICAST" 10000001 >"$watch" 2>"$watch.log" &
    watchers+=($!)
    wait_for 60 quoted_after_connect 1 "$watch" || fail "no quote before the stop"
    console "stop feeder"
    wait_for 60 has '^feeder stopped$' "$out" || fail "no reply to stop feeder"
    # Silence: the library leaves the group after its limit (6 s).
    wait_for 60 has '^disconnected -1$' "$watch" || fail "the group did not fall silent"
    before=$(awk '/^quote / {n = $4} END {print n + 0}' "$watch")
    console "restart feeder"
    wait_for 60 has "^feeder sending again to ${OFFLINE_MULTICAST//./\\.}\$" "$out" || fail "no reply to restart feeder"
    wait_for 60 quoted_after_connect 2 "$watch" || fail "the client did not hear the group again"
    after=$(awk '/^connected/ {c++} c >= 2 && /^quote / {print $4; exit}' "$watch")
    ((after > before)) || fail "the feeder's counter went back ($before, then $after)"
    ;;
  *) fail "unknown case" ;;
esac
echo "ok $case"
