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
# panel's text (query_back_judged and restart_with_query_fault of
# 80-query-down-at-login.sh). Uses
# restart_desk of 30-trade-list-restart.sh, mlog_mark of
# 67-refusal-reasons.sh and exchange_cmd of 68-f2-quotes-stalled.sh.

step_query_silent_at_login() {
  local mark
  mark=$(mlog_mark)
  restart_with_query_fault "pause query" '^query front paused' "resume query" '^query front answering again' || return 1
  # The front's silence: a fixed time, for it is the fault itself.
  sleep 12
  shot query-silent-at-login
  exchange_cmd "resume query" '^query front answering again' || note "the query front did not say it answers again"
  # A try at least every 30 s: within that (and a tick) of the front's answer.
  query_back_judged "$mark" query-silent-at-login 32
}

scenario query-silent-at-login step_query_silent_at_login
