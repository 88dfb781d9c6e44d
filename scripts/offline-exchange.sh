#!/usr/bin/env bash
# The offline exchange: the loopback trading and query fronts with their name
# server, the market-data front and the multicast feeder, all on 127.0.0.1,
# and a desk folder whose settings point at them.
#
#   scripts/offline-exchange.sh [--build DIR] [--run DIR] [-- COMMAND [ARG...]]
#
# --build: the build folder holding the programs (default build/release).
# --run:   where the exchange keeps its logs and state, and the desk folder
#          (default <build>/offline; the desk folder is <run>/desk).
# With a COMMAND it runs it with the exchange up (its environment holds the
# variables of <run>/exchange.env) and ends with its status; without one it
# waits until interrupted. Whatever it started is stopped when it ends.
# SIGTERM or SIGINT ends it in order with status 0; a COMMAND is asked to
# end first (SIGTERM), and then its status is the exchange's.
#
# Accounts are those of testing/tradefront/investors.txt (10001 / pass10001
# ...). Orders fill at once, but orders for 10000002 rest until cancelled;
# reports carry the status letters the desk names ('1' reported, '2' partly
# traded, '3' all traded, '5' cancelled). As a trading system, the front
# refuses an order for a code the quote book does not hold on its exchange,
# at a price off the tick or beyond the day's limits, or of a size out of
# bounds, an order neither buy nor sell, and what the account cannot cover:
# a buy above the available money (资金不足), a sell-open above it in margin
# (可用保证金不足), a close above the closable position and any sell-open of
# the stock 510050 (数量不足); the list with the error ids is in
# testing/tradequery/README.md. A quote book row whose previous close is no
# price (not a number, infinite, below the tick) stops the exchange at start.
# The multicast feeder sends to a group and port of its own, which no other
# exchange on the machine shares (OFFLINE_MULTICAST in <run>/exchange.env),
# and marks every quote with the run's OFFLINE_MULTICAST_MARK in PERatio1.
# While it runs, <run>/exchange/fronts.in is the exchange's console: it takes
# the trading front's commands (`echo "sequences" > .../fronts.in`), and
# `stop NAME` and `restart NAME` take one program down and back up by name:
# `trading` and `query` (the fronts, on the same port: a running desk loses
# its link and reconnects), `md` (the market-data front: its clients'
# connections end and its port refuses until it listens again on the same
# port with the same book) and `feeder` (the multicast feeder stops sending,
# then sends again to the same group and port); `pause md` and `resume md`
# stop and start the market-data front's quotes while its clients keep
# their connections, `pause query` and `resume query` the query front's
# answers. Every reply is a line in
# <run>/exchange/fronts.out, e.g. "md front stopped on 127.0.0.1:PORT",
# "md front listening again on 127.0.0.1:PORT", "md front paused on
# 127.0.0.1:PORT", "md front quoting again on 127.0.0.1:PORT", "feeder stopped",
# "feeder sending again to udp://GROUP:PORT". A program stopped by name keeps
# running (and its port), so the exchange carries on around the outage.
# testing/tradequery/README.md says more.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/release
run=
usage() { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
refuse() {
  echo "offline-exchange: $1" >&2
  usage >&2
  exit 2
}
while (($#)); do
  case $1 in
    --build | --run)
      (($# >= 2)) || refuse "$1 needs a value"
      if [ "$1" = --build ]; then build=$(realpath -m "$2"); else run=$(realpath -m "$2"); fi
      shift 2
      ;;
    --) shift; break ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option $1" ;;
    *) break ;;
  esac
done
run=${run:-$build/offline}

fronts=$build/testing/tradequery/fronts
mdfront=$build/testing/mdkit/mdfront
mdfeeder=$build/testing/mdkit/mdfeeder
for p in "$fronts" "$mdfront" "$mdfeeder"; do
  [ -x "$p" ] || {
    echo "offline-exchange: $p is not built: cmake --build $build --target fronts mdfront mdfeeder" >&2
    exit 2
  }
done

ex=$run/exchange
desk=$run/desk
# Each start is a fresh day of the exchange and a fresh desk folder.
rm -rf "$ex" "$desk"
mkdir -p "$ex" "$desk"

pids=()
stop_all() {
  local pid
  exec 6>&- 7>&- 8>&- 9>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT
# An end signal is a stop asked for, not a failure: status 0. A command is
# told to end first and its status is the exchange's, so that a run cut
# short does not pass for one that finished.
command_pid=
end_asked() {
  local status=0
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null || true
    wait "$command_pid" || status=$?
  fi
  exit "$status"
}
trap end_asked INT TERM

# Waits up to 10 s for a line matching a pattern in fronts.out from a
# program; prints the line.
wait_line() {
  local pattern=$1 pid=$2 log=$3 i
  for ((i = 0; i < 200; i++)); do
    if grep -m1 -E "$pattern" "$ex/fronts.out" 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "offline-exchange: no \"$pattern\" from $(basename "$log" .log); its log:" >&2
  tail -n 20 "$ex/fronts.out" "$log" >&2 2>/dev/null || true
  return 1
}

day=$(date +%Y%m%d)
# The console: fronts.in (fd 7) is read by route, which hands each line to
# the program it names through that program's own console (its stdin: fd 6
# fronts, 8 mdfront, 9 mdfeeder). Every program writes its lines, replies
# included, to fronts.out (appending, so that whole lines never mix).
mkdir "$ex/console"
mkfifo "$ex/fronts.in" "$ex/console/fronts" "$ex/console/md" "$ex/console/feeder"
exec 7<>"$ex/fronts.in" 6<>"$ex/console/fronts" 8<>"$ex/console/md" 9<>"$ex/console/feeder"
: >"$ex/fronts.out"
route() {
  local line cmd name rest
  while IFS= read -r line; do
    read -r cmd name rest <<<"$line" || true
    case ${cmd:-}:${name:-} in
      stop:md | restart:md | pause:md | resume:md) printf '%s\n' "$cmd" >&8 ;;
      stop:feeder | restart:feeder) printf '%s\n' "$cmd" >&9 ;;
      stop:trading | restart:trading | stop:query | restart:query) printf '%s\n' "$line" >&6 ;;
      stop:?* | restart:?*) echo "unknown front $name (trading, query, md, feeder)" >>"$ex/fronts.out" ;;
      *) printf '%s\n' "$line" >&6 ;;
    esac
  done
}
route <&7 &
pids+=($!)

"$fronts" --investors "$top/testing/tradefront/investors.txt" --port 0 --name-server --trading-day "$day" \
  --state-dir "$ex/state" --rule '10000002=accept' --book "$top/testing/mdkit/quotebook.txt" \
  <&6 6<&- 7<&- 8<&- 9<&- >>"$ex/fronts.out" 2>"$ex/fronts.log" &
pids+=($!)
td_port=$(wait_line '^listening on' "$!" "$ex/fronts.log" | sed 's/.*://')
query_port=$(wait_line '^query front on' "${pids[-1]}" "$ex/fronts.log" | sed 's/.*://')
ns_port=$(wait_line '^name server on' "${pids[-1]}" "$ex/fronts.log" | sed 's/.*://')

"$mdfront" --port 0 --book "$top/testing/mdkit/quotebook.txt" --rate 2 \
  <&8 6<&- 7<&- 8<&- 9<&- >>"$ex/fronts.out" 2>"$ex/mdfront.log" &
pids+=($!)
md_port=$(wait_line '^mdfront: tcp://' "$!" "$ex/mdfront.log" | sed 's/^mdfront: tcp:\/\/[0-9.]*:\([0-9]*\).*/\1/')

# The feeder's group and port are its own (it holds the port number while it
# runs), so exchanges started together never hear each other; its quotes
# carry the run's mark in PERatio1, which a client can check.
mark=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
mark=$((mark % 2000000000 + 1))
"$mdfeeder" --interface 127.0.0.1 --port 0 --mark "$mark" --book "$top/testing/mdkit/quotebook.txt" --rate 10 \
  <&9 6<&- 7<&- 8<&- 9<&- >>"$ex/fronts.out" 2>"$ex/mdfeeder.log" &
pids+=($!)
mc=$(wait_line '^mdfeeder: udp://' "$!" "$ex/mdfeeder.log" | sed 's/^mdfeeder: \(udp:\/\/[0-9.:]*\).*/\1/')

# The desk folder: its two settings files (GBK, CR LF) and the agreement.
# isLicense=0 shows the agreement once; the order, trade and funds logs are on.
crlf() { sed 's/$/\r/'; }
crlf >"$desk/config.ini" <<EOF
[COMM]
isLicense=0
TD=tcp://127.0.0.1:$td_port
MD=tcp://127.0.0.1:$md_port
RLog=1
WTCX=1
CJCX=1
[TRADE]
WtqrRLog=1
CjRLog=1
ZJLog=1
GPLog=1
wtqrts=0
maxwtsl=1000
EOF
crlf >"$desk/address.ini" <<EOF
[NowUsing]
AccountUsing=0
[Account]
Prefixion=
If_remember=0
If_hide=0
[TD_List]
TD_Address1=tcp://127.0.0.1:$td_port
[MD_List]
MD_Address1=tcp://127.0.0.1:$md_port
[DefaultAddress]
TD_Qlook=1
MD_Qlook=1
TD_Actual=1
MD_Actual=1
EOF
crlf <<'EOF' | iconv -f UTF-8 -t GBK >"$desk/license.txt"
风险提示与用户协议（离线交易所）

本桌面连接的是本机上的离线交易所：行情与成交均为测试数据，
与任何真实市场无关。测试账户见 testing/tradefront/investors.txt。
EOF

cat >"$run/exchange.env" <<EOF
OFFLINE_TD_PORT=$td_port
OFFLINE_QUERY_PORT=$query_port
OFFLINE_NS_PORT=$ns_port
OFFLINE_MD_PORT=$md_port
OFFLINE_MULTICAST=$mc
OFFLINE_MULTICAST_MARK=$mark
OFFLINE_DESK_DIR=$desk
OFFLINE_EXCHANGE_DIR=$ex
OFFLINE_FRONTS_IN=$ex/fronts.in
OFFLINE_TRADING_DAY=$day
EOF
set -a
# shellcheck source=/dev/null
. "$run/exchange.env"
set +a

cat <<EOF
offline exchange up:
  trading front   tcp://127.0.0.1:$td_port (query front :$query_port, name server :$ns_port)
  market data     tcp://127.0.0.1:$md_port, multicast $mc (run mark $mark in PERatio1)
  desk folder     $desk
  logs            $ex
EOF

if (($#)); then
  # In the background, so that a signal to this script stops it at once
  # (stop_all ends the command first).
  "$@" 6<&- 7<&- 8<&- 9<&- &
  command_pid=$!
  pids=("$command_pid" "${pids[@]}")
  set +e
  wait "$command_pid"
  status=$?
  set -e
  exit "$status"
fi
echo "press Ctrl-C to stop it"
while :; do
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { echo "offline-exchange: a program ended; see $ex" >&2; exit 1; }
  done
  sleep 1
done
