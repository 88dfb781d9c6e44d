#!/usr/bin/env bash
# Every program of the offline exchange, asked for help, prints its usage
# and ends with 0 without starting; an unknown option or an option without
# its value is refused with the usage, a status other than 0, and nothing
# started. A program that starts anyway is ended once it says so. Each one
# that reads a quote book (fronts, mdfront, mdfeeder) refuses a book with a
# row whose previous close is no price or is off the tick, or that lists a
# contract twice, naming the file and line, and does not start; every
# option that names a file refuses a folder, naming it, and a book or an
# investors file without a row; so does a feeder that cannot send, saying
# why; a front on a port in use says so, with the system's reason.
#
#   programs_usage_test.sh FRONTS TRADEFRONT MDFRONT MDFEEDER MDWATCH EXCHANGE_SCRIPT
set -uo pipefail
declare -A path=([fronts]=$1 [tradefront]=$2 [mdfront]=$3 [mdfeeder]=$4 [mdwatch]=$5)
exchange=$6
out=$(mktemp -d /tmp/programs-usage-XXXXXX)
trap 'rm -rf "$out"' EXIT
failures=0

# started: the program's output has a line saying it started.
started() { grep -qE '^(listening on|mdfront: tcp://|mdfeeder: udp://|offline exchange up|connected)' "$out/stdout"; }
# check NAME WANT_STATUS WANT_TEXT COMMAND...: the status ("0" or "not 0"),
# a text the output (stdout and stderr) holds, and no line saying it started.
# It runs until it ends, or until it says it started (then it is ended):
# a start is known by its line, not by the time a refusal takes on a busy
# machine. A minute without either bounds a hang.
check() {
  local name=$1 want=$2 text=$3 status pid
  shift 3
  timeout 60 "$@" </dev/null >"$out/stdout" 2>"$out/stderr" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ! started; do sleep 0.1; done
  # (timeout passes the signal on to the program)
  kill "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  local why=
  if started; then
    why="it started"
  elif ((status == 124)); then
    why="still running after 60 s, and it said nothing of a start"
  elif [ "$want" = 0 ] && ((status != 0)); then
    why="status $status, not 0"
  elif [ "$want" != 0 ] && ((status == 0)); then
    why="status 0"
  elif ! grep -qF -- "$text" "$out/stdout" "$out/stderr"; then
    why="no \"$text\" in its output"
  fi
  if [ -n "$why" ]; then
    echo "FAIL $name: $why" >&2
    sed 's/^/  | /' "$out/stdout" "$out/stderr" | head -n 8 >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

#     program          help text                 an option taking a value
table=(
  "fronts           usage:                     --port"
  "tradefront       usage:                     --port"
  "mdfront          usage:                     --port"
  "mdfeeder         usage:                     --port"
  "mdwatch          usage:                     --seconds"
  "exchange         offline-exchange.sh        --run"
)
for row in "${table[@]}"; do
  read -r program text valued <<<"$row"
  if [ "$program" = exchange ]; then cmd=(bash "$exchange"); else cmd=("${path[$program]}"); fi
  check "$program --help" 0 "$text" "${cmd[@]}" --help
  check "$program --no-such-option" "not 0" "unknown option --no-such-option" "${cmd[@]}" --no-such-option
  check "$program --no-such-option VALUE" "not 0" "unknown option --no-such-option" "${cmd[@]}" --no-such-option 1
  check "$program $valued (no value)" "not 0" "$valued needs a value" "${cmd[@]}" "$valued"
  check "$program refusal shows the usage" "not 0" "$text" "${cmd[@]}" --no-such-option
done
top=$(cd "$(dirname "$exchange")/.." && pwd)
book=$out/book.txt
# The third line of each book is the bad row.
books=()
for close in nan inf -0.3120 0 0.000000001; do
  books+=("closed at $close|1,10000002,put,$close|previous close \"$close\" is no price")
done
books+=("closed off the tick|1,10000002,put,0.31205|previous close \"0.31205\" is off the tick")
books+=("listed twice|1,10000001,put,0.0415|10000001 of exchange 1 is listed already on line 2")
for case in "${books[@]}"; do
  IFS='|' read -r what row why <<<"$case"
  printf '%s\n' '# a book' '1,10000001,call,0.3120' "$row" >"$book"
  check "fronts, a book row $what" "not 0" "$book:3: $why" \
    "${path[fronts]}" --investors "$top/testing/tradefront/investors.txt" --port 0 --book "$book"
  check "mdfront, a book row $what" "not 0" "$book:3: $why" "${path[mdfront]}" --port 0 --book "$book"
  check "mdfeeder, a book row $what" "not 0" "$book:3: $why" \
    "${path[mdfeeder]}" --interface 127.0.0.1 --port 0 --book "$book"
done
# A bad line of the fee table ends the fronts at start, naming it.
fees=$out/fees.txt
printf '%s\n' '# fees' 'trading,1,option,A,StampTaxRatioByAmt=0' 'trading,1,option,C,StampTaxRatioByAmt=-1' >"$fees"
check "fronts, a fee row with a negative amount" "not 0" \
  "$fees:3: StampTaxRatioByAmt \"-1\" is no amount: a number of 0 or more" \
  "${path[fronts]}" --investors "$top/testing/tradefront/investors.txt" --port 0 --fees "$fees"
check "fronts, --fees without its value" "not 0" "--fees needs a value" \
  "${path[fronts]}" --investors "$top/testing/tradefront/investors.txt" --port 0 --fees
# A folder named for a file is refused at start, naming it, by every option
# that reads one (a stream opens a folder and reads no line: an empty
# table); a book without contracts and an investors file without accounts
# too (mdfront and mdfeeder would serve the repository's book instead).
folder=$out/folder
empty=$out/empty.txt
mkdir "$folder"
printf '# no rows\n' >"$empty"
investors=$top/testing/tradefront/investors.txt
#     what                      refused with            command line
files=(
  "fronts --investors FOLDER|$folder is a folder, not a file|${path[fronts]} --investors $folder --port 0"
  "fronts --book FOLDER|$folder is a folder, not a file|${path[fronts]} --investors $investors --port 0 --book $folder"
  "fronts --fees FOLDER|$folder is a folder, not a file|${path[fronts]} --investors $investors --port 0 --fees $folder"
  "tradefront --investors FOLDER|$folder is a folder, not a file|${path[tradefront]} --investors $folder --port 0"
  "mdfront --book FOLDER|$folder is a folder, not a file|${path[mdfront]} --port 0 --book $folder"
  "mdfeeder --book FOLDER|$folder is a folder, not a file|${path[mdfeeder]} --interface 127.0.0.1 --port 0 --book $folder"
  "fronts --investors EMPTY|$empty: no accounts|${path[fronts]} --investors $empty --port 0"
  "tradefront --investors EMPTY|$empty: no accounts|${path[tradefront]} --investors $empty --port 0"
  "fronts --book EMPTY|$empty: no contracts|${path[fronts]} --investors $investors --port 0 --book $empty"
  "mdfront --book EMPTY|$empty: no contracts|${path[mdfront]} --port 0 --book $empty"
  "mdfeeder --book EMPTY|$empty: no contracts|${path[mdfeeder]} --interface 127.0.0.1 --port 0 --book $empty"
)
for row in "${files[@]}"; do
  IFS='|' read -r what why command <<<"$row"
  read -ra argv <<<"$command"
  check "$what" "not 0" "${argv[0]##*/}: $why" "${argv[@]}"
done
# A front on a port in use says so, in the system's words.
busy=$out/busy.port
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
open(sys.argv[1] + ".new", "w").write(str(s.getsockname()[1]))
__import__("os").rename(sys.argv[1] + ".new", sys.argv[1])
time.sleep(120)' "$busy" &
holder=$!
for ((i = 0; i < 600; i++)); do [ ! -s "$busy" ] || break; sleep 0.1; done
port=$(cat "$busy" 2>/dev/null)
check "fronts on a port in use" "not 0" "cannot listen on 127.0.0.1:$port: Address already in use" \
  "${path[fronts]}" --investors "$top/testing/tradefront/investors.txt" --port "$port"
check "tradefront on a port in use" "not 0" "cannot listen on 127.0.0.1:$port: Address already in use" \
  "${path[tradefront]}" --investors "$top/testing/tradefront/investors.txt" --port "$port"
check "mdfront on a port in use" "not 0" "cannot listen on 127.0.0.1:$port: Address already in use" \
  "${path[mdfront]}" --port "$port"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
# A feeder that cannot send says why, in the system's words.
check "mdfeeder on an address of no interface here" "not 0" \
  "mdfeeder: cannot send multicast on 192.0.2.1: IP_MULTICAST_IF 192.0.2.1 refused (Cannot assign requested address)" \
  "${path[mdfeeder]}" --interface 192.0.2.1 --port 0
exit $((failures > 0))
