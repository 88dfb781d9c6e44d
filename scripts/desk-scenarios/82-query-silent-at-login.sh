# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# query-silent-at-login: the query front leaves every query unanswered (paused
#   by name, its connection standing) while the desk is started again and
#   logs in, and answers again 12 s later. The desk asks what it needs until
#   the front answers, at its own pace (a try at least every 30 s): with no
#   key pressed its shareholder accounts come, pane 2 comes to the front's
#   money, and a code typed shows its contract's name (the contract list
#   came), not "无此期权". A desk that gave a silent query up after two tries
#   kept none of them for the session.
#
# Judged from the activity log (the shareholder rows, pane 2's texts)
# against the trading front's money on its console, and from the buy
# panel's text. Uses restart_desk of 30-trade-list-restart.sh, mlog_mark and
# pane_texts of 67-refusal-reasons.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, panel_shows of
# 73-typed-after-relogin.sh, close_desk_boxes and funds_come of
# 76-funds-after-outage.sh, down_login_logged and down_login_code/_name of
# 80-query-down-at-login.sh.

step_query_silent_at_login() {
  local mark reason rc=0
  exchange_cmd "pause query" '^query front paused' || { why="the query front did not pause"; return 1; }
  mark=$(mlog_mark)
  if ! restart_desk; then
    why="restart: $why"
    exchange_cmd "resume query" '^query front answering again' || true
    return 1
  fi
  # The front's silence: a fixed time, for it is the fault itself.
  sleep 12
  shot query-silent-at-login
  exchange_cmd "resume query" '^query front answering again' || note "the query front did not say it answers again"
  # A try at least every 30 s: within that (and a tick) of the front's answer.
  if ! wait_for 32 down_login_logged "$mark" 'ExchangeID:1,ShareholderIDType'; then
    why="the desk did not ask its shareholder accounts again once the query front answered"
    rc=1
  fi
  reason=$why
  if ! funds_come "$mark" query-silent-at-login; then
    why=${reason:+$reason; }$why
    rc=1
  fi
  close_desk_boxes || { why="${why:+$why; }a message box of the desk stayed open"; return 1; }
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$down_login_code" || note "query-silent-at-login: no price for $down_login_code in the buy panel"
  if ! wait_for 32 panel_shows 1 "$down_login_name"; then
    why="${why:+$why; }the buy panel does not name $down_login_code ($down_login_name): the contract list never came"
    rc=1
  fi
  shot query-answering-after-login
  # The panel left empty for the steps after this one.
  x11_focus "$main_win"
  click_buy_code
  x11_keys BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  return "$rc"
}

scenario query-silent-at-login step_query_silent_at_login
