#!/usr/bin/env bash
# The offline exchange as a user starts it (scripts/offline-exchange.sh),
# watched by mdwatch, a client of the market-data library:
#
#   offline_exchange_test.sh CASE BUILD_DIR MDWATCH
#
#   md-restart      two clients on codes of their own are served at once,
#                   neither knocked off, each quoted its own code only;
#                   `stop md` ends both connections and the port refuses
#                   while the rest of the exchange stays up; `restart md`
#                   listens on the same port and both clients reconnect,
#                   log in and get quotes again
#   feeder-restart  `stop feeder` silences the group until the library
#                   reports it lost; `restart feeder` sends to the same
#                   group and port, the counter going on, and the client
#                   hears it again
#   two-at-once     two exchanges started at the same moment each send to
#                   a group and port of their own: each one's client gets
#                   quotes, every one of them carrying its own run's mark
#
# Every wait is for a line to appear, with a limit a busy machine meets.
set -euo pipefail

if [ "${1:-}" != inside ]; then
  case=$1 build=$2
  top=$(cd "$(dirname "$0")/../.." && pwd)
  WORK=$(mktemp -d /tmp/offline-exchange-test-XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
  export WORK MDWATCH=$3
  # exchange ID CASE: one exchange running this script's CASE inside it.
  exchange() {
    RUN_ID=$1 bash "$top/scripts/offline-exchange.sh" --build "$build" --run "$WORK/run$1" -- \
      bash "$0" inside "$2" >"$WORK/exchange$1.out" 2>&1
  }
  status=0
  if [ "$case" = two-at-once ]; then
    exchange 1 own-quotes &
    first=$!
    exchange 2 own-quotes || status=$?
    wait "$first" || status=$?
    if [ "$status" -eq 0 ]; then
      a=$(grep '^OFFLINE_MULTICAST=' "$WORK/run1/exchange.env")
      b=$(grep '^OFFLINE_MULTICAST=' "$WORK/run2/exchange.env")
      [ "$a" != "$b" ] || { echo "FAIL two-at-once: both exchanges send to ${a#*=}" >&2; status=1; }
    fi
  else
    exchange "" "$case" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    for f in "$WORK"/exchange*.out "$WORK"/run*/exchange/fronts.out "$WORK"/watch*; do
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
    # Two clients at once, each on a code of its own.
    codes=(10000001 10000002)
    for code in "${codes[@]}"; do
      "$MDWATCH" --seconds 600 "tcp://127.0.0.1:$OFFLINE_MD_PORT" "$code" >"$WORK/watch-md$code" \
        2>"$WORK/watch-md$code.log" &
      watchers+=($!)
    done
    count_quotes() { grep -c '^quote ' "$1" || true; }
    at_least() { (($(count_quotes "$2") >= $1)); }
    for code in "${codes[@]}"; do
      wait_for 60 at_least 3 "$WORK/watch-md$code" || fail "no quotes of $code before the stop"
    done
    # Both served a while longer: neither knocks the other off, and each
    # gets its own code only.
    for code in "${codes[@]}"; do
      watch=$WORK/watch-md$code
      wait_for 60 at_least $(($(count_quotes "$watch") + 4)) "$watch" || fail "the quotes of $code stopped"
    done
    for code in "${codes[@]}"; do
      watch=$WORK/watch-md$code
      ! has '^disconnected ' "$watch" || fail "the client of $code lost its connection while both were served"
      ! awk -v code="$code" '/^quote / && $3 != code' "$watch" | grep -q . || fail "the client of $code got other codes"
    done
    console "stop md"
    wait_for 60 has "^md front stopped on 127\.0\.0\.1:$OFFLINE_MD_PORT\$" "$out" || fail "no reply to stop md"
    for code in "${codes[@]}"; do
      wait_for 60 has '^disconnected ' "$WORK/watch-md$code" || fail "the connection of the client of $code did not end"
    done
    ! accepts "$OFFLINE_MD_PORT" || fail "the market-data port accepts while the front is down"
    accepts "$OFFLINE_TD_PORT" || fail "the trading front went down with the market-data front"
    console "restart md"
    wait_for 60 has "^md front listening again on 127\.0\.0\.1:$OFFLINE_MD_PORT\$" "$out" ||
      fail "no reply to restart md"
    for code in "${codes[@]}"; do
      watch=$WORK/watch-md$code
      wait_for 60 quoted_after_connect 2 "$watch" || fail "the client of $code did not reconnect and get quotes again"
      awk '/^connected/ {c++} c == 2 && /^login / {print $2; exit}' "$watch" | grep -qx 0 ||
        fail "no successful login of the client of $code after the reconnection"
    done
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
  own-quotes)
    # Both exchanges up before either listens, and both still up until
    # both have listened: each feeder sends while the other's client hears.
    both() { [ -e "$WORK/$1.1" ] && [ -e "$WORK/$1.2" ]; }
    touch "$WORK/up.$RUN_ID"
    wait_for 120 both up || fail "the other exchange did not come up"
    watch=$WORK/watch-own$RUN_ID
    "$MDWATCH" --seconds 600 --interface 127.0.0.1 "$OFFLINE_MULTICAST" 10000001 10000002 >"$watch" 2>"$watch.log" &
    watchers+=($!)
    quotes() { (($(grep -c '^quote ' "$watch") >= 6)); }
    wait_for 60 quotes || fail "no quotes from its own feeder"
    touch "$WORK/heard.$RUN_ID"
    wait_for 120 both heard || fail "the other exchange's client heard nothing"
    end_watchers
    foreign=$(awk -v mark="$OFFLINE_MULTICAST_MARK" '/^quote / && $5 != mark' "$watch" | wc -l)
    ((foreign == 0)) || fail "$foreign quotes without this run's mark $OFFLINE_MULTICAST_MARK on $OFFLINE_MULTICAST"
    ;;
  *) fail "unknown case" ;;
esac
echo "ok $case"
