# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# The money and the held lot after an outage, without F7 or another fill.
#
# funds-after-query-outage: the query front stopped by name, one lot of
#   10000001 bought and filled (the desk's queries after the fill are
#   refused meanwhile), the query front started again. Pane 2 must come to
#   the front's money, and a sell-close of the held lot must go out (the
#   sell panel's maximum knows the lot) and fill.
# funds-after-trading-drop: the same fill while the query front is down,
#   then the trading link drops too, the query front comes back and then
#   the trading front: once the desk has logged in again, the same.
#
# Judged from pane 2's texts (lines "[状态栏2]" of the activity log) against
# the trading front's money on its console, and from the trading front's
# package log and the desk's trade log. Uses exchange_cmd of
# 68-f2-quotes-stalled.sh, trading_down of 60-lost-link-code.sh, mlog_mark
# and pane_texts of 67-refusal-reasons.sh, pos_buy_filled, pos_sell and
# pos_trades of 40-positions.sh.

outage_code=10000001

# desk_boxes: the open message boxes of the desk ("qjDesk"), the newest last.
desk_boxes() { xdotool search --onlyvisible --name '^qjDesk$' 2>/dev/null | sort -n || true; }

# close_desk_boxes: every message box of the desk closed, newest first (a
# box opened over another takes the keys), as the trader would: the
# outage's refused queries show theirs.
close_desk_boxes() {
  local n i
  for ((i = 0; i < 10; i++)); do
    n=$(desk_boxes | wc -l)
    ((n > 0)) || return 0
    x11_focus "$(desk_boxes | tail -n1)"
    x11_keys Return
    wait_for 3 eval '(( $(desk_boxes | wc -l) < n ))' || return 1
  done
  return 1
}

# funds_shown MARK FUNDS: pane 2 showed FUNDS (the front's money) after line
# MARK of the activity log, and shows it still.
funds_shown() {
  local want
  want=$(printf '可用资金:%.2f' "$2")
  [ "$(pane_texts 2 "$1" | tail -n1)" = "$want" ]
}

# outage_sell_close NAME: the held lot sold to close from the sell panel;
# it must go out and fill.
outage_sell_close() {
  local orders sells
  close_desk_boxes || { why="a message box of the desk stayed open"; return 1; }
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  sells=$(pos_trades "$outage_code" 1 1)
  pos_sell "$outage_code" 1 "$1"
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputOrder)") > orders ))' ||
    { why="the desk sent no sell-close of the held lot (its maximum does not know it)"; return 1; }
  wait_for 10 eval '(( $(pos_trades "$outage_code" 1 1) > sells ))' ||
    { why="no sell-to-close trade line for $outage_code in $cj_log"; return 1; }
}

# funds_come MARK NAME: pane 2 comes to the front's money after line MARK of
# the activity log (noted as NAME's); 1 with $why when it does not.
funds_come() {
  local funds
  funds=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  if wait_for 20 funds_shown "$1" "$funds"; then
    note "$2: pane 2 shows $(pane_texts 2 "$1" | tail -n1), the front's money $funds"
    return 0
  fi
  why="pane 2 did not come to the front's money $funds (it showed: $(pane_texts 2 "$1" | paste -sd '|'))"
  return 1
}

# outage_judge MARK NAME: pane 2 comes to the front's money, then the
# sell-close (tried either way, so that no lot stays held).
outage_judge() {
  local rc=0 reason
  funds_come "$1" "$2" || rc=1
  reason=$why
  if ! outage_sell_close "$2"; then
    why=${reason:+$reason; }$why
    rc=1
  fi
  return "$rc"
}

step_funds_after_query_outage() {
  local mark rc=0
  exchange_cmd "stop query" '^query front stopped' || { why="the query front did not stop"; return 1; }
  mark=$(mlog_mark)
  pos_buy_filled "$outage_code" 1 || rc=1
  exchange_cmd "restart query" '^query front listening again' || note "the query front did not say it listens again"
  ((rc == 0)) && { outage_judge "$mark" funds-after-query-outage || rc=1; }
  close_desk_boxes || true
  return "$rc"
}

step_funds_after_trading_drop() {
  local mark logins rc=0 dropped=0
  exchange_cmd "stop query" '^query front stopped' || { why="the query front did not stop"; return 1; }
  mark=$(mlog_mark)
  logins=$(count "$ex/fronts.log" "login account=$account ok")
  if pos_buy_filled "$outage_code" 1; then
    dropped=1
    trading_down || rc=1
  else
    rc=1
  fi
  exchange_cmd "restart query" '^query front listening again' || note "the query front did not say it listens again"
  if ((dropped)); then
    exchange_cmd "restart trading" '^trading front listening again' || note "the trading front did not say it listens again"
  fi
  if ((rc == 0)) && ! wait_for 30 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))'; then
    why="the desk did not log in again after the trading front came back"
    rc=1
  fi
  close_link_boxes || true
  ((rc == 0)) && { outage_judge "$mark" funds-after-trading-drop || rc=1; }
  close_desk_boxes || true
  return "$rc"
}

scenario funds-after-query-outage step_funds_after_query_outage
scenario funds-after-trading-drop step_funds_after_trading_drop
