#!/usr/bin/env bash
# mdwatch and the offline exchange, once started, end in order on SIGTERM
# and on SIGINT with status 0, as a person's Ctrl-C or a test's kill asks
# them to; the exchange script stops its programs first, so that none is
# left running once it has ended, and running a command it ends with the
# command's status once it has told it to end.
#
#   programs_end_test.sh FRONTS MDFRONT MDWATCH EXCHANGE_SCRIPT
set -uo pipefail
fronts=$1 mdfront=$2 mdwatch=$3 exchange=$4
build=$(cd "$(dirname "$fronts")/../.." && pwd)
out=$(mktemp -d /tmp/programs-end-XXXXXX)
# The programs started and not yet waited for (an id waited for may be
# another process's by now).
started=()
forget() {
  local p kept=()
  for p in "${started[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  started=("${kept[@]}")
}
# kill_tree PID: SIGKILL to it and to all it started (timeout passes no
# SIGKILL on, and a killed exchange would leave its programs running).
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill -KILL "$1" 2>/dev/null
}
# finish PID: asks it to end, killed with all it started after 30 s.
finish() {
  local end=$((SECONDS + 30))
  kill -TERM "$1" 2>/dev/null
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  ! kill -0 "$1" 2>/dev/null || kill_tree "$1"
  wait "$1" 2>/dev/null
  forget "$1"
}
end_started() {
  local pid
  for pid in "${started[@]}"; do finish "$pid"; done
  exec 3>&- 2>/dev/null
  rm -rf "$out"
}
trap end_started EXIT
failures=0
fail() {
  echo "FAIL $1" >&2
  sed 's/^/  | /' "$out/stdout" "$out/stderr" 2>/dev/null | tail -n 8 >&2
  failures=$((failures + 1))
}
# A standard input that stays open while the test runs.
mkfifo "$out/console"
exec 3<>"$out/console"

# wait_line PID PATTERN: until the program's stdout has such a line (a
# minute: a busy machine), false when it ends first or never writes one.
wait_line() {
  local end=$((SECONDS + 60))
  until grep -qE -- "$2" "$out/stdout" 2>/dev/null; do
    kill -0 "$1" 2>/dev/null && ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
# ends_with PID SIGNAL STATUS: the signal, then the exit within a minute
# with that status; false otherwise, with why (the program then killed).
# Not in a subshell: only this shell can wait for its children.
ends_with() {
  local pid=$1 end=$((SECONDS + 60)) status
  kill "-$2" "$pid"
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill_tree "$pid"
    wait "$pid" 2>/dev/null
    forget "$pid"
    why="still running a minute after SIG$2"
    return 1
  fi
  wait "$pid"
  status=$?
  forget "$pid"
  why="status $status after SIG$2, not $3"
  ((status == $3))
}
# start COMMAND...: in the background, its SIGINT not ignored (as a job of
# a script's it would be), stdin the console; sets pid. Under a timeout
# that passes the signals on and ends it should this test be killed. The
# output files are new before it starts: the previous program's start line
# would have the signal sent before the program holds it.
start() {
  rm -f "$out/stdout" "$out/stderr"
  env --default-signal=INT timeout --foreground 900 "$@" <&3 >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  started+=("$pid")
}

# A market-data front for the watcher to watch; it is checked last.
start "$mdfront" --port 0 --rate 5
md=$pid
wait_line "$md" '^mdfront: tcp://' || { fail "mdfront did not start"; exit 1; }
md_port=$(sed -n 's|^mdfront: tcp://127.0.0.1:\([0-9]*\),.*|\1|p' "$out/stdout")

# mdwatch, whose signals once killed it, on each (the other programs end
# on SIGTERM with 0 in the tests that run them as children, and take SIGINT
# through the same handler). A start costs a busy machine many seconds.
table=(
  "mdwatch --seconds|^quote |$mdwatch --seconds 600 tcp://127.0.0.1:$md_port 10000001"
  "mdwatch, until its input ends|^quote |$mdwatch tcp://127.0.0.1:$md_port 10000001"
)
for row in "${table[@]}"; do
  IFS='|' read -r name line command <<<"$row"
  for signal in TERM INT; do
    read -ra argv <<<"$command"
    start "${argv[@]}"
    if ! wait_line "$pid" "$line"; then
      fail "$name did not start"
      finish "$pid"
    elif ! ends_with "$pid" "$signal" 0; then
      fail "$name: $why"
    else
      echo "ok   $name ends with 0 on SIG$signal"
    fi
  done
done

# holders FILE: the processes that hold FILE open, with their command
# lines. (A port that accepts after the exchange ended tells nothing: on a
# busy machine another test's server may have been given it since.)
holders() {
  local fd
  find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null | while read -r fd; do
    local p=${fd#/proc/}
    p=${p%%/*}
    echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
  done | sort -u
}

# exchange SIGNAL STATUS [COMMAND...]: the exchange, with the command if
# one is given (ready once it prints "ready"), ended by the signal.
exchange() {
  local signal=$1 want=$2 what left
  shift 2
  what="the exchange${1:+ running a command}"
  rm -rf "$out/run"
  if (($#)); then
    start bash "$exchange" --build "$build" --run "$out/run" -- "$@"
    wait_line "$pid" '^ready' || { fail "$what did not start"; finish "$pid"; return; }
  else
    start bash "$exchange" --build "$build" --run "$out/run"
    wait_line "$pid" '^press Ctrl-C' || { fail "$what did not start"; finish "$pid"; return; }
  fi
  if ! ends_with "$pid" "$signal" "$want"; then
    fail "$what: $why"
    return
  fi
  # Every program of the exchange writes to its fronts.out.
  left=$(holders "$out/run/exchange/fronts.out")
  if [ -n "$left" ]; then
    fail "$what, ended by SIG$signal, left its programs running: $left"
    return
  fi
  echo "ok   $what ends with $want on SIG$signal, its programs stopped"
}
for signal in TERM INT; do exchange "$signal" 0; done
# The command told to end: its status is the exchange's.
exchange INT 0 bash -c 'trap "exit 0" TERM; echo ready; while :; do sleep 0.1; done'
exchange TERM 3 bash -c 'trap "exit 3" TERM; echo ready; while :; do sleep 0.1; done'

if ends_with "$md" TERM 0; then echo "ok   mdfront, watched, ends with 0 on SIGTERM"; else fail "mdfront, watched: $why"; fi
exit $((failures > 0))
