# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# query-down-at-login: the desk is started again and logs in while the query
#   front is stopped by name; its first query is refused and its box shows.
#   Once the query front listens again the desk must fill itself with no key
#   pressed: its shareholder accounts asked again, pane 2 at the front's
#   money, and a code typed shows the contract's name (the contract list
#   came), not "无此期权".
#
# Judged from the activity log (the query made again, the shareholder rows,
# pane 2's texts) against the trading front's money on its console, and from
# the buy panel's text. Uses restart_desk of 30-trade-list-restart.sh,
# mlog_mark and pane_texts of 67-refusal-reasons.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, panel_shows of
# 73-typed-after-relogin.sh, desk_boxes, close_desk_boxes and funds_come of
# 76-funds-after-outage.sh.

down_login_code=10000002
down_login_name=50ETF沽3月2500

# down_login_logged MARK TEXT: a line of the activity log after line MARK
# holds TEXT.
down_login_logged() { tail -n +$(($1 + 1)) "$desk/log/mlog.txt" | iconv -f GBK -t UTF-8 | grep -qF "$2"; }

# query_back_judged MARK NAME SECONDS: once the query front answers again,
# with no key pressed, the desk asks its shareholder accounts (logged after
# line MARK of the activity log) within SECONDS, pane 2 comes to the front's
# money, and a code typed shows its contract's name (the contract list came);
# the panel is left empty after. Screenshot NAME-after.
query_back_judged() {
  local reason rc=0
  why=
  if ! wait_for "$3" down_login_logged "$1" 'ExchangeID:1,ShareholderIDType'; then
    why="the desk did not ask its shareholder accounts once the query front was back"
    rc=1
  fi
  reason=$why
  if ! funds_come "$1" "$2"; then
    why=${reason:+$reason; }$why
    rc=1
  fi
  close_desk_boxes || { why="${why:+$why; }a message box of the desk stayed open"; return 1; }
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$down_login_code" || note "$2: no price for $down_login_code in the buy panel"
  if ! wait_for "$3" panel_shows 1 "$down_login_name"; then
    why="${why:+$why; }the buy panel does not name $down_login_code ($down_login_name): the contract list never came"
    rc=1
  fi
  shot "$2-after"
  # The panel left empty for the steps after this one.
  x11_focus "$main_win"
  click_buy_code
  x11_keys BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  return "$rc"
}

# restart_with_query_fault COMMAND SAID UNDO UNDO_SAID: the query front
# faulted by its console COMMAND (answered by a line matching SAID), then the
# desk started again; a failed restart undoes the fault on its way out.
restart_with_query_fault() {
  exchange_cmd "$1" "$2" || { why="the query front did not take \"$1\""; return 1; }
  restart_desk && return 0
  why="restart: $why"
  exchange_cmd "$3" "$4" || true
  return 1
}

step_query_down_at_login() {
  local mark
  mark=$(mlog_mark)
  restart_with_query_fault "stop query" '^query front stopped' "restart query" '^query front listening again' || return 1
  wait_for 10 eval '(( $(desk_boxes | wc -l) > 0 ))' ||
    note "query-down-at-login: no box seen for the refused shareholder query"
  shot query-down-at-login
  exchange_cmd "restart query" '^query front listening again' || note "the query front did not say it listens again"
  query_back_judged "$mark" query-down-at-login 20
}

scenario query-down-at-login step_query_down_at_login
