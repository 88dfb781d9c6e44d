#!/usr/bin/env bash
# The desk program qjOVA against the offline exchange, on a virtual display,
# driven from outside through a short scripted session: the agreement, the
# login, a quote, an order by keyboard and its fill in the lists, the funds
# dialog, a fund transfer out of the trading account and back in, a cancel,
# a screen lock and unlock. Each step is checked through
# what the desk and the fronts write (log and data files, the fronts' package
# log, window states), and leaves a screenshot.
#
#   scripts/desk-session.sh [--build DIR] [--out DIR] [--only NAME]... [--part K/N]
#
# --build: the build folder (default build/release); --out: where the
# screenshots, the step log and the exchange's files go (default
# <build>/desk-session). Ends with 1 when a step fails, when a step the
# others depend on (the start, the agreement, the login, the quote) does
# not pass (no desk program: a tree configured without Qt builds none), or
# when nothing ran: no step past those passed, or none of the scenario
# steps dealt to this session (all skipped, or none dealt). Every window a
# step drives must come: one that does not fails the step, named. A step
# is skipped, with its reason, only when what it builds on is not there:
# another step not dealt to this session, or not run.
# The last line counts the scenario steps that passed, those that ran
# (passed, skipped or failed) and those the files register.
# After these steps come the scenarios of scripts/desk-scenarios/*.sh, in
# the order of their file names; each file registers its steps with
# `scenario NAME FUNCTION`. --only NAME (repeatable) runs the start, the
# agreement and the login, then only the scenario steps of that name.
# --part K/N runs the K-th of N sessions that share the steps between them
# (each on its own display and exchange, so that N can run at once): part 1
# takes the steps before the scenarios, and the scenario files are dealt in
# turn, the K-th, the (K+N)-th, ...; each part still starts, accepts and
# logs in. --deal FILE deals them instead as the parts get free: each part
# takes the next file not yet taken by any part that shares FILE (which
# holds the number of files taken; none or empty: none), so that a part
# held by long scenarios takes fewer; one that logged in and found every
# file taken passes. --first NAME (repeatable) deals that scenario file
# before the others, in the order given: the longest, so that none of them
# is dealt last and holds its part past the others.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/release
out=
drive=0
only=()
first=()
part=1/1
deal=
while (($#)); do
  case $1 in
    --build | --out | --only | --part | --deal | --first)
      (($# >= 2)) || { echo "desk-session: $1 needs a value (see --help)" >&2; exit 2; } ;;
  esac
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --drive) drive=1; shift ;;
    --only) only+=("$2"); shift 2 ;;
    --part) part=$2; shift 2 ;;
    --deal) deal=$(realpath -m "$2"); shift 2 ;;
    --first) first+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "desk-session: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
out=${out:-$build/desk-session}
if ! [[ $part =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] || ((BASH_REMATCH[1] > BASH_REMATCH[2])); then
  echo "desk-session: --part takes K/N with 1 <= K <= N, not $part" >&2
  exit 2
fi
part_no=${BASH_REMATCH[1]}
parts=${BASH_REMATCH[2]}
for f in "${first[@]}"; do
  [ -f "$top/scripts/desk-scenarios/$f" ] || { echo "desk-session: --first $f: no such scenario file" >&2; exit 2; }
done
# shellcheck source=lib/x11.sh
. "$top/scripts/lib/x11.sh"
# The screen's reads go through the kit's cutter where it is built.
[ ! -x "$build/testing/desksession/desk_xwd_cut" ] || export X11_XWD_CUT=$build/testing/desksession/desk_xwd_cut

if ((drive == 0)); then
  rm -rf "$out"
  mkdir -p "$out"
  trap x11_stop_xvfb EXIT
  x11_start_xvfb "$out"
  echo "desk-session: display $DISPLAY (1920x1080x24, 96 dpi), output in $out"
  # The exchange runs the session as its command and stops when it ends.
  status=0
  only_args=()
  for o in "${only[@]}"; do only_args+=(--only "$o"); done
  [ -z "$deal" ] || only_args+=(--deal "$deal")
  for f in "${first[@]}"; do only_args+=(--first "$f"); done
  bash "$top/scripts/offline-exchange.sh" --build "$build" --run "$out/run" -- \
    bash "$0" --drive --build "$build" --out "$out" --part "$part" "${only_args[@]}" &
  exchange=$!
  trap 'kill -TERM "$exchange" 2>/dev/null; wait "$exchange"; exit 130' INT TERM
  wait "$exchange" || status=$?
  exit "$status"
fi

# ---- the session, inside the offline exchange (its variables are set) ----
desk=$OFFLINE_DESK_DIR
ex=$OFFLINE_EXCHANGE_DIR
day=$(date +%Y%m%d)
account=10001
password=pass10001
investor=INV001
steplog=$out/steps.txt
: >"$steplog"
shots=()
failed=0
shot_no=0
desk_pid=

stop_desk() {
  local end
  [ -n "$desk_pid" ] || return 0
  kill -TERM "$desk_pid" 2>/dev/null || true
  # Its close logs out and writes the day's files: killed before that ends,
  # the next start would miss them.
  end=$(x11_limit 5)
  while kill -0 "$desk_pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
  kill -KILL "$desk_pid" 2>/dev/null || true
  wait "$desk_pid" 2>/dev/null || true
  desk_pid=
}
trap stop_desk EXIT

shot() {
  local file
  sleep 0.5  # a window just shown is painted first
  shot_no=$((shot_no + 1))
  file=$(printf '%s/%02d-%s.png' "$out" "$shot_no" "$1")
  x11_shot "$file" && shots+=("$file")
}

note() { echo "  $*" | tee -a "$steplog"; }

# step NAME FUNCTION: runs one step; the function returns 0 (passed), 2
# (skipped, reason in $why) or anything else (failed, reason in $why). The
# step log gives each step's time, and the load average as it ended.
# Counted: the steps that passed past the gates, and the scenario steps
# dealt to this session that ran and those of them that passed.
gate_failed=
in_gate=0
in_scenario=0
passed=0
scenarios_ran=0
scenarios_passed=0
step() {
  local name=$1 fn=$2 rc=0 began=$SECONDS took
  why=
  if [ -n "$gate_failed" ]; then
    echo "SKIP  $name: not run ($gate_failed)" | tee -a "$steplog"
    return 0
  fi
  ((in_scenario == 0)) || scenarios_ran=$((scenarios_ran + 1))
  "$fn" || rc=$?
  if message_box && ((rc == 1)); then why="$why; the desk showed a message"; fi
  # What the rest depends on cannot be skipped: a gate that did not pass
  # failed.
  if ((in_gate && rc == 2)); then why="skipped, and the steps after it depend on it: $why"; rc=1; fi
  took="[$((SECONDS - began)) s, load $(cut -d' ' -f1 /proc/loadavg)]"
  case $rc in
    0) echo "PASS  $name${why:+ ($why)} $took" | tee -a "$steplog"
       ((in_gate)) || passed=$((passed + 1))
       ((in_scenario == 0)) || scenarios_passed=$((scenarios_passed + 1)) ;;
    2) echo "SKIP  $name: $why $took" | tee -a "$steplog" ;;
    *) echo "FAIL  $name: $why $took" | tee -a "$steplog"
       failed=1
       shot "$name-failed" || true ;;
  esac
}
# A step the rest depends on: when it does not pass, the rest are not run.
gate() {
  local before=$failed
  in_gate=1
  step "$@"
  in_gate=0
  if ((failed != before)); then gate_failed="$1 failed"; fi
}

# wait_for SECONDS COMMAND...: polls a check until it holds; 1 when it does
# not within SECONDS (times X11_PATIENCE, scripts/lib/x11.sh).
wait_for() {
  local secs=$1 end
  shift
  end=$(x11_limit "$secs")
  until "$@"; do
    ((SECONDS < end)) || return 1
    x11_nap 0.2
  done
}
has() { grep -aq -- "$2" "$1" 2>/dev/null; }
count() { grep -ac -- "$2" "$1" 2>/dev/null || true; }

# A message box of the desk ("qjDesk") that is open: pictured, named in the
# step log and closed, so that it neither blocks the next step nor goes unseen.
message_box() {
  local box
  box=$(xdotool search --onlyvisible --name '^qjDesk$' 2>/dev/null || true)
  box=${box%%$'\n'*}
  [ -n "$box" ] || return 1
  shot message
  note "a message box was open (${shots[-1]})"
  x11_focus "$box"
  x11_keys Return
  x11_wait_gone "$box" 3 || true
  return 0
}

# price_ink SIDE: how much the price field of the buy (1) or sell (2) panel
# shows (x11_ink; the fields sit at fixed fractions of the main window).
price_ink() {
  local pnm=$out/price-field.pnm
  case $1 in
    1) x11_region_pnm "$main_win" 132 279 228 311 1000 >"$pnm" ;;
    2) x11_region_pnm "$main_win" 135 757 230 785 1000 >"$pnm" ;;
    *) return 1 ;;
  esac || return 1
  x11_ink "$pnm"
}
# price_shown SIDE, price_empty SIDE: whether the field shows a price (the
# digits of one are far more ink than a caret), or nothing.
price_shown() { local n; n=$(price_ink "$1") && ((n > 40)); }
price_empty() { local n; n=$(price_ink "$1") && ((n <= 40)); }

# wait_price SIDE [SECONDS]: waits until the panel shows a price: the quote
# of its code came (at once when the desk holds it, else once the
# market-data front has sent it); 1 when none comes in time.
wait_price() { wait_for "${2:-10}" price_shown "$1"; }

# enter_code SIDE CODE: types CODE into the panel's code field, which has
# the focus and takes the first character as the start of a new code (it is
# empty, or the caret stands after a whole code). A new code empties the
# price field; the rest is typed once the panel shows that, so that the
# price waited for next is the new code's, not one the keys on their way had
# yet to clear. Returns once the code's price shows; 1 when it does not.
enter_code() {
  x11_type "${2:0:1}"
  wait_for 10 price_empty "$1" || return 1
  x11_type "${2:1}"
  wait_price "$1"
}

wt_log=$desk/log/WT_$day.LOG
cj_log=$desk/log/CJ_$day.LOG
zj_log=$desk/log/ZJ_$day.LOG
main_win=
funds_win=

program=

step_start() {
  program=$(find "$build/desk" -name qjOVA -type f -perm -u+x 2>/dev/null | head -n1 || true)
  if [ -z "$program" ]; then
    why="no desk program qjOVA under $build/desk (a tree configured without Qt builds none)"
    return 1
  fi
  # Batch mode on (no batch file is opened): the desk then writes every order
  # and trade report it gets to its write-back logs, which the steps check.
  sed -i 's/^\[TRADE\]\r$/[TRADE]\r\nplxd=1\r/' "$desk/config.ini"
  start_desk
}

# start_desk: starts qjOVA in the desk folder (again, after stop_desk, for a
# scenario that restarts it; its output is appended to qjova.out).
start_desk() {
  (cd "$desk" && exec "$program") >>"$out/qjova.out" 2>&1 &
  desk_pid=$!
  sleep 0.5
  kill -0 "$desk_pid" 2>/dev/null || { why="qjOVA ended at once; see $out/qjova.out"; return 1; }
}

step_agreement() {
  local win end
  win=$(x11_wait_window '^Orvanta' 20) || { why="no agreement window"; return 1; }
  shot agreement
  # The accept button counts down from 3 before it takes a click; on a busy
  # machine its seconds may come late, so it is clicked until it takes one.
  sleep 3
  end=$(x11_limit 10)
  while x11_visible "$win"; do
    ((SECONDS < end)) || { why="the agreement stayed open"; return 1; }
    x11_click_at "$win" 150 320 224 240 || true
    x11_wait_gone "$win" 1 || true
  done
  has "$desk/config.ini" 'isLicense=1' || { why="config.ini does not record the accepted agreement"; return 1; }
}

step_login() {
  local win try code
  win=$(x11_wait_window 'Brenvik-Orvanta' 20) || { why="no login window"; return 1; }
  for try in 1 2 3; do
    x11_focus "$win"
    x11_click_at "$win" 130 220 19 130
    x11_keys ctrl+a BackSpace
    x11_type "$account"
    x11_click_at "$win" 130 220 39 130
    x11_keys ctrl+a BackSpace
    x11_type "$password"
    x11_grab_ppm "$out/login-window.ppm" "$win"
    code=$("$build/testing/desksession/desk_captcha_read" "$out/login-window.ppm" 2>>"$out/captcha.log") || code=
    [ -n "$code" ] || { why="the login code picture could not be read (see $out/captcha.log)"; return 1; }
    x11_click_at "$win" 100 220 59 130
    x11_keys ctrl+a BackSpace
    x11_type "$code"
    ((try > 1)) || shot login
    x11_click_at "$win" 45 220 102 130
    if x11_wait_gone "$win" 30; then break; fi
    # A wrong code draws a new one and keeps the dialog: read it again.
    ((try < 3)) || { why="the login dialog stayed open"; return 1; }
  done
  main_win=$(x11_wait_window ']Brenvik-Orvanta' 20) || { why="no main window after the login"; return 1; }
  has "$ex/fronts.log" "login account=$account ok" || { why="the trading front saw no accepted login"; return 1; }
  sleep 1
  shot desk
}

step_quote() {
  x11_focus "$main_win"
  x11_keys F1
  enter_code 1 10000001 || { why="no price for 10000001 in the buy panel: its quote did not come"; return 1; }
  shot quote
  # Checked by the order step: its price is the hint the quote writes.
}

step_order() {
  local before
  before=$(count "$ex/fronts.log" '(ReqInputOrder)')
  # code typed; Enter steps over open/close (+ opens) and price, the
  # quantity field sends.
  x11_keys Tab plus Tab Tab
  x11_type 1
  x11_keys Return
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputOrder)") > before ))' ||
    { why="the trading front got no order"; return 1; }
  wait_for 10 has "$wt_log" 10000001 || { why="no order line for 10000001 in $wt_log"; return 1; }
  shot order
}

step_fill() {
  wait_for 10 has "$cj_log" 10000001 || { why="no trade line for 10000001 in $cj_log"; return 1; }
  sleep 1
  shot fill
}

step_funds() {
  local win
  x11_focus "$main_win"
  x11_keys F7
  win=$(x11_wait_window '查询资金股份' 10) || { why="no funds dialog (查询资金股份) after F7"; return 1; }
  wait_for 10 test -s "$zj_log" || { why="no funds line in $zj_log"; return 1; }
  sleep 1
  shot funds
  funds_win=$win
}

# The funds dialog open and in front (the funds step leaves it open).
funds_dialog() {
  if [ -z "$funds_win" ] || ! x11_visible "$funds_win"; then
    x11_focus "$main_win"
    x11_keys F7
    funds_win=$(x11_wait_window '查询资金股份' 10) || return 1
  fi
  x11_focus "$funds_win"
}

close_funds() {
  [ -n "$funds_win" ] || return 0
  x11_focus "$funds_win"
  x11_keys Escape
  if ! x11_wait_gone "$funds_win" 3; then
    # Out of the way of the next steps, as a person would drag it.
    note "Esc did not close the funds dialog: moved aside"
    xdotool windowmove "$funds_win" 1100 560
  fi
  funds_win=
}

# The trading front's money of the session's investor, asked on its console.
front_funds() {
  local n
  n=$(grep -c '^funds ' "$ex/fronts.out" || true)
  echo "funds $investor" >"$OFFLINE_FRONTS_IN"
  wait_for 5 eval '(( $(grep -c "^funds " "$ex/fronts.out" || true) > n ))' || return 1
  grep '^funds ' "$ex/fronts.out" | tail -n1 | awk '{print $3}'
}

# transfer NAME UP CHANGE: one fund transfer through the funds dialog's
# 资金划转 button; UP is how many items above the preset direction (2, out to
# the counter) to pick, CHANGE the signed amount the trading account gains.
# Passes when the front accepted it (its RtnTransferFund return), the desk
# closed its transfer dialog on that return, and the front's money moved by
# CHANGE.
transfer() {
  local name=$1 up=$2 change=$3 amount win before_req before_rtn funds_before funds_after keys=()
  amount=${change#-}
  funds_dialog || { why="no funds dialog (查询资金股份) after F7"; return 1; }
  before_req=$(count "$ex/fronts.log" '(ReqInputTransferFund)')
  before_rtn=$(count "$ex/fronts.log" '(RtnTransferFund)')
  funds_before=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  # The 资金划转 button, second of the row under the lists (the dialog keeps
  # its size).
  x11_click_at "$funds_win" 624 1000 531 560
  win=$(x11_wait_window '^资金划转$' 10) || { why="no fund transfer dialog (资金划转) after its button"; return 1; }
  x11_focus "$win"
  if ((up > 0)); then
    # The direction box sits before the amount (where the focus starts).
    keys=(shift+Tab)
    for _ in $(seq "$up"); do keys+=(Up); done
    keys+=(Tab)
    x11_keys "${keys[@]}"
  fi
  x11_type "$amount"
  shot "$name-dialog"
  # Enter steps from the amount to 划转 (the password fields are hidden for
  # the counter directions), the second Enter sends.
  x11_keys Return Return
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputTransferFund)") > before_req ))' ||
    { why="the trading front got no transfer"; return 1; }
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(RtnTransferFund)") > before_rtn ))' ||
    { why="the trading front refused the transfer (no RtnTransferFund return)"; return 1; }
  x11_wait_gone "$win" 10 || { why="the transfer dialog stayed open after the accepted return"; return 1; }
  funds_after=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  awk -v a="$funds_before" -v b="$funds_after" -v c="$change" 'BEGIN {d = b - a - c; exit !(d < 0.005 && d > -0.005)}' ||
    { why="the front's funds went from $funds_before to $funds_after, not by $change"; return 1; }
  note "$name: the front's funds $funds_before -> $funds_after"
  sleep 1
  shot "$name"
}

step_transfer_out() { transfer transfer-out 0 -1000; }
step_transfer_in() { transfer transfer-in 1 1000; }

step_cancel() {
  local before
  before=$(count "$ex/fronts.log" '(ReqInputOrderAction)')
  # The fill's report moved the desk to the sell panel: back to the buy
  # code field by a click (the form scales with the window, so the field
  # sits at a fixed fraction of it).
  sleep 2  # the side switches the reports post come first
  x11_focus "$main_win"
  # Clicked at its right end, the caret goes after the code; a digit typed
  # there starts a new code (the field has no End key).
  x11_click_at "$main_win" 221 1000 82 1000
  # Orders for 10000002 rest at the exchange.
  enter_code 1 10000002 || { why="no price for 10000002 in the buy panel: its quote did not come"; return 1; }
  x11_keys Tab plus Tab Tab
  x11_type 1
  x11_keys Return
  wait_for 10 has "$wt_log" 10000002 || { why="the resting order was not sent"; return 1; }
  sleep 1
  shot resting
  # F3 goes to the cancellable orders, Enter cancels the chosen one.
  x11_keys F3 Return
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputOrderAction)") > before ))' ||
    { why="the trading front got no cancel"; return 1; }
  # The exchange cancelled it (a cancelled report, not a refusal), and the
  # desk wrote the cancelled order's line.
  sleep 1
  if ! awk '/\(ReqInputOrderAction\)/ {c = 1} c && /send flow 2 .* \(ErrRtnInputOrderAction\)/ {bad = 1} c && /send flow 2 .* \(RtnOrderTrade\)/ {ok = 1}
            END {exit !(ok && !bad)}' "$ex/fronts.log"; then
    why="the exchange refused the cancel (not the resting order?)"
    return 1
  fi
  wait_for 10 eval 'grep -a 10000002 "$wt_log" | iconv -f GBK -t UTF-8 2>/dev/null | grep -q 撤' ||
    { why="no cancelled line for 10000002 in $wt_log"; return 1; }
  shot cancel
}

step_lock() {
  local win
  x11_focus "$main_win"
  x11_keys F10
  win=$(x11_wait_window '请输入客户密码解锁' 10) || { why="no lock dialog after F10"; return 1; }
  x11_visible "$main_win" && { why="the desk stayed visible while locked"; return 1; }
  shot locked
  x11_focus "$win"
  x11_type "$password"
  # The password field turns Enter into Tab: the first Enter goes to 确定,
  # the second confirms.
  x11_keys Return Return
  if ! x11_wait_gone "$win" 3; then
    note "Enter, Enter from the lock's password field did not end the lock: clicking its button"
    x11_click_at "$win" 80 100 47 100
    x11_wait_gone "$win" 10 || { why="the lock did not end with the password"; return 1; }
  fi
  wait_for 5 x11_visible "$main_win" || { why="the desk did not come back after the unlock"; return 1; }
  shot unlocked
}

# scenario NAME FUNCTION: a step of a scenario file, run after the steps
# above (or alone with --only NAME).
# A file's scenarios go to one part together (a step may use what an
# earlier one of its file left): scenario_files numbers the files that
# register steps.
scenario_names=()
scenario_fns=()
scenario_files=()
file_names=()
file_no=-1
file_seen=
scenario() {
  if [ "$file_seen" != "$scenario_src" ]; then
    file_seen=$scenario_src
    file_no=$((file_no + 1))
    file_names+=("${scenario_src##*/}")
  fi
  scenario_names+=("$1")
  scenario_fns+=("$2")
  scenario_files+=("$file_no")
}
# A scenario file's steps must all reach the list, or they drop out unseen
# (no count would miss them), and the session fails naming the file:
# - a step function (step_*) that a file defines and no `scenario` line
#   registers would never run;
# - a file that registers fewer steps than it has `scenario` lines returned
#   (or stopped) before the others;
# - a file that defines a step function another file (or this script)
#   defined first gives that file's `scenario` lines its own body to run.
# step_places: each step function with the file that defined it last
# ("NAME LINE FILE" lines: extdebug makes declare -F tell them).
step_places() (
  shopt -s extdebug
  fns=$(compgen -A function step_) || return 0
  # shellcheck disable=SC2086
  declare -F $fns
)
declare -A defined_in=()
problems=()
for scenario_src in "$top"/scripts/desk-scenarios/*.sh; do
  [ -e "$scenario_src" ] || continue
  src_name=${scenario_src##*/}
  defined=" $(compgen -A function step_ | tr '\n' ' ' || true) "
  src_before=${#scenario_names[@]}
  src_status=0
  # shellcheck disable=SC1090
  . "$scenario_src" || src_status=$?
  ((src_status == 0)) || problems+=("$src_name ended with status $src_status as it was read")
  src_lines=$(grep -cE '^[[:space:]]*scenario[[:space:]]' "$scenario_src" || true)
  if ((${#scenario_names[@]} - src_before < src_lines)); then
    problems+=("$src_name registered $((${#scenario_names[@]} - src_before)) of its $src_lines scenario lines: it returned before the others")
  fi
  while read -r fn _ fn_src; do
    if [[ $defined != *" $fn "* ]]; then
      defined_in[$fn]=$src_name
    elif [ "$fn_src" = "$scenario_src" ]; then
      problems+=("$src_name defines $fn again, which ${defined_in[$fn]:-desk-session.sh} defines first: its step runs the body of $src_name")
    fi
  done < <(step_places)
done
registered=" ${scenario_fns[*]} "
for fn in "${!defined_in[@]}"; do
  [[ $registered == *" $fn "* ]] || problems+=("${defined_in[$fn]} defines $fn, which no line \"scenario NAME $fn\" registers")
done
wanted() {
  local o
  ((${#only[@]})) || return 0
  for o in "${only[@]}"; do [ "$o" = "$1" ] && return 0; done
  return 1
}

echo "desk-session: steps (PASS, SKIP, FAIL):"
if ((${#problems[@]})); then
  printf 'FAIL  registrations: %s\n' "${problems[@]}" | sort | tee -a "$steplog"
  failed=1
fi
gate start step_start
if [ -z "$desk_pid" ] && [ -z "$gate_failed" ]; then
  echo "FAIL  start: no desk program running" | tee -a "$steplog"
  failed=1
  gate_failed="no desk program"
fi
gate agreement step_agreement
gate login step_login
if ((${#only[@]} == 0 && part_no == 1)); then
  gate quote step_quote
  step order step_order
  step fill step_fill
  step funds step_funds
  step transfer-out step_transfer_out
  step transfer-in step_transfer_in
  close_funds
  step cancel step_cancel
  step lock step_lock
fi
# take_file: sets deal_no to the number of the next scenario file this
# session runs (past the last: none left), from the shared count of --deal:
# the files --first names first, then the others in their order.
deal_order=()
for f in "${first[@]}"; do
  for i in "${!file_names[@]}"; do [ "${file_names[$i]}" != "$f" ] || deal_order+=("$i"); done
done
for i in "${!file_names[@]}"; do
  [[ " ${deal_order[*]} " == *" $i "* ]] || deal_order+=("$i")
done
deal_no=-1
take_file() {
  local fd n
  if [ -z "$deal" ]; then
    if ((deal_no < 0)); then deal_no=$((part_no - 1)); else deal_no=$((deal_no + parts)); fi
    return 0
  fi
  exec {fd}>>"$deal.lock"
  flock "$fd"
  n=$(cat "$deal" 2>/dev/null || true)
  n=${n:-0}
  echo $((n + 1)) >"$deal"
  deal_no=${deal_order[n]:-$n}
  exec {fd}>&-
}
in_scenario=1
# A session that did not log in takes no file from the others.
took=0
while [ -z "$gate_failed" ] || [ -z "$deal" ]; do
  take_file
  ((deal_no <= file_no)) || break
  took=$((took + 1))
  # Each file starts with the pointer in the screen's corner, away from the
  # desk's windows, whichever steps ran before it in this session (Xvfb's
  # screen shows it: a step that compares a region saw it there).
  xdotool mousemove 1919 1079 2>/dev/null || true
  for i in "${!scenario_names[@]}"; do
    ((scenario_files[i] == deal_no)) || continue
    wanted "${scenario_names[$i]}" || continue
    step "${scenario_names[$i]}" "${scenario_fns[$i]}"
  done
done
in_scenario=0
stop_desk

if ((${#shots[@]})); then
  echo "desk-session: screenshots:"
  printf '  %s\n' "${shots[@]}"
fi
echo "desk-session: step log $steplog; desk folder $desk; exchange logs $ex"
# A session that ran nothing proves nothing: it fails, named.
if ((failed == 0 && scenarios_ran > 0 && scenarios_passed == 0)); then
  echo "desk-session: none of the $scenarios_ran scenario steps of this session passed (every one skipped)" | tee -a "$steplog"
  failed=1
elif ((failed == 0 && passed == 0)) && [ -n "$deal" ] && ((took == 0 && file_no >= 0)); then
  # Logged in; the sessions that share the files were quicker to take them
  # all (the lane fails when none ran anywhere).
  echo "desk-session: the other sessions took every scenario file" | tee -a "$steplog"
elif ((failed == 0 && passed == 0)); then
  echo "desk-session: no step ran past the login (none to run)" | tee -a "$steplog"
  failed=1
fi
echo "desk-session: scenario steps passed: $scenarios_passed of $scenarios_ran run (${#scenario_names[@]} registered)"
exit "$failed"
