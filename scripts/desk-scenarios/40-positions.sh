# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# Positions, sourced by scripts/desk-session.sh (whose variables and helpers
# it uses; the checks it waits for are evaluated there, hence the quoting).
#
# positions:       a long bought to open today is sold to close the same day
#                  from the sell panel (F2, code, '-', quantity, Enter); the
#                  trading front takes and fills the close.
# positions-funds: a buy the account's money cannot cover is refused by the
#                  trading front (20496) and its text reaches the desk's log;
#                  what was bought is sold back so that the money stays for
#                  whatever runs next.
#
# Judged from the trading front's book (its console), its package log and the
# desk's trade, position and activity logs.

pos_code=10000001
pos_dear=10000005   # the dearest contract of the quote book

# pos_long SECURITY: the trading front's long of the session's investor,
# "yesterday yesterday-frozen today today-frozen closable" (zeros when none).
pos_long() {
  local n
  n=$(grep -c '^public ' "$ex/fronts.out" || true)
  # The sequences reply marks the end of the positions reply.
  printf 'positions %s\nsequences\n' "$investor" >"$OFFLINE_FRONTS_IN"
  wait_for 5 eval '(( $(grep -c "^public " "$ex/fronts.out" || true) > n ))' || return 1
  tac "$ex/fronts.out" | awk 'NR == 1 {next} /^positions? / {print; next} {exit}' |
    awk -v s="$1" '$1 == "position" && $4 == s && $5 == 2 {print $6, $7, $8, $9, $10; found = 1}
                   END {if (!found) print "0 0 0 0 0"}'
}
pos_closable() { pos_long "$1" | awk '{print $5}'; }

# pos_code_field X Y CODE [no-quote]: a click into a panel's code field (at
# fractions of the desk's window, clicked at its right end), cleared, and
# CODE typed; 1 when its quote does not fill the price. With no-quote (the
# market data stalled on purpose) the code is typed without a wait for it.
pos_code_field() {
  local side=1
  (($2 < 500)) || side=2
  x11_focus "$main_win"
  x11_click_at "$main_win" "$1" 1000 "$2" 1000
  x11_keys BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  if [ "${4:-}" = no-quote ]; then
    x11_type "$3"
    return 0
  fi
  enter_code "$side" "$3"
}

# pos_buy CODE QUANTITY: F1, the code, '+' (open), the price the quote
# proposes, the quantity, Enter.
pos_buy() {
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$1" || note "positions: no price for $1 in the buy panel"
  x11_keys Tab plus Tab Tab
  x11_type "$2"
  x11_keys Return
}

# pos_buy_filled CODE QUANTITY: pos_buy, then its order at the trading front
# and its buy-to-open trade line; 1 (with $why) when either does not come.
pos_buy_filled() {
  local code=$1 orders buys
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  buys=$(pos_trades "$code" 0 0)
  pos_buy "$code" "$2"
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputOrder)") > orders ))' ||
    { why="the trading front got no buy order"; return 1; }
  wait_for 10 eval '(( $(pos_trades "$code" 0 0) > buys ))' ||
    { why="no buy-to-open trade line for $code in $cj_log"; return 1; }
}

# pos_sell CODE QUANTITY SHOT: F2, the code, '-' (close), the price the quote
# proposes, the quantity; the panel pictured as SHOT, then Enter.
pos_sell() {
  x11_focus "$main_win"
  x11_keys F2
  pos_code_field 221 567 "$1" || note "positions: no price for $1 in the sell panel"
  x11_keys Tab minus Tab Tab
  x11_type "$2"
  shot "$3"
  x11_keys Return
}

# pos_trades CODE DIRECTION OFFSET: the desk's trade lines for CODE of that
# direction and offset.
pos_trades() { grep -ac -- ",$1,$2,$3," "$cj_log" 2>/dev/null || true; }

# pos_desk_closable CODE: what the desk's last position line for its long of
# CODE (PosiDirection 2) gives as closable; 0 without one.
pos_desk_closable() {
  awk -F, -v s="$1" '$4 == s && $6 == "2" {n = $30} END {print n + 0}' "$desk/log/GP_$day.LOG" 2>/dev/null || echo 0
}

step_positions() {
  local before after orders sells desk_before
  before=$(pos_closable "$pos_code") || before=0
  desk_before=$(pos_desk_closable "$pos_code")
  pos_buy_filled "$pos_code" 1 || return 1
  note "positions: the front's long of $pos_code after the buy: $(pos_long "$pos_code") (yesterday, frozen, today, frozen, closable)"
  # The fill's report brings the desk's position query; its position log
  # shows when the answer is in.
  wait_for 10 eval '(( $(pos_desk_closable "$pos_code") == desk_before + 1 ))' ||
    note "positions: the desk's position log holds no long of $pos_code it may close (closable $(pos_desk_closable "$pos_code"))"
  sleep 1
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  sells=$(pos_trades "$pos_code" 1 1)
  pos_sell "$pos_code" 1 positions-sell
  if ! wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputOrder)") > orders ))'; then
    why="the desk sent no sell order for today's long (its maximum stayed below the front's closable $((before + 1)))"
    return 1
  fi
  if awk -v n="$orders" '/recv .* \(ReqInputOrder\)/ {c++} c > n && /send flow 2 .* \(ErrRtnInputOrder\)/ {bad = 1} END {exit !bad}' \
    "$ex/fronts.log"; then
    why="the trading front refused the close (ErrRtnInputOrder)"
    return 1
  fi
  wait_for 10 eval '(( $(pos_closable "$pos_code") == before ))' ||
    { why="the front's book still holds the long ($(pos_long "$pos_code"))"; return 1; }
  wait_for 10 eval '(( $(pos_trades "$pos_code" 1 1) > sells ))' ||
    { why="no sell-to-close trade line for $pos_code in $cj_log"; return 1; }
  after=$(pos_long "$pos_code")
  note "positions: sold to close; the front's long of $pos_code now: $after"
  sleep 1
  shot positions-closed
}

step_positions_funds() {
  local funds quantity orders refused held
  funds=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  # Children of at most 100 lots, near 0.41 x 10000 a lot: enough of them
  # that the money runs out whatever the quote.
  quantity=$(awk -v f="$funds" 'BEGIN {q = 100 * (int(f / 300000) + 1); print (q > 2000 ? 2000 : q)}')
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  refused=$(count "$ex/fronts.log" 'send flow 2 .* (ErrRtnInputOrder)')
  pos_buy "$pos_dear" "$quantity"
  wait_for 15 eval '(( $(count "$ex/fronts.log" "send flow 2 .* (ErrRtnInputOrder)") > refused ))' ||
    { why="the trading front refused none of $quantity lots of $pos_dear with $funds available"; return 1; }
  wait_for 10 eval 'iconv -c -f GBK -t UTF-8 "$desk/log/mlog.txt" 2>/dev/null | grep -aq "$pos_dear.*资金不足"' ||
    { why="the refusal's text (资金不足) did not reach $desk/log/mlog.txt"; return 1; }
  note "positions-funds: $quantity lots of $pos_dear with $funds available: $(( $(count "$ex/fronts.log" 'send flow 2 .* (ErrRtnInputOrder)') - refused )) orders refused, the front now holds $(front_funds)"
  note "positions-funds: the desk's log: $(iconv -c -f GBK -t UTF-8 "$desk/log/mlog.txt" | grep -a "$pos_dear.*资金不足" | tail -n1 | tr -d '\r')"
  shot positions-refused
  # What was bought goes back, so that the money stays for what comes next.
  sleep 2
  held=$(pos_closable "$pos_dear") || held=0
  if ((held > 0)); then
    pos_sell "$pos_dear" "$held" positions-sell-back
    wait_for 15 eval '(( $(pos_closable "$pos_dear") == 0 ))' ||
      note "positions-funds: the $held lots of $pos_dear bought were not all sold back ($(pos_long "$pos_dear"))"
  fi
}

scenario positions step_positions
scenario positions-funds step_positions_funds
