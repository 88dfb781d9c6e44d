# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# newest-after-restart: twelve orders rest at the exchange (more than list
# 1018 (撤单委托) shows, 10), sent by a basket as lines 7701 to 7712 in that
# order; the desk is closed and started again, and its order query fills the
# list. F3 must cancel the newest order, 7712, which the list shows on top;
# '/' then cancels the rest.
#
# Judged from the trading front's package log (the cancels) and the desk's
# order log, whose lines start with the basket line's number. Uses
# open_basket and finish_basket of 38-basket.sh, click_buy_code and
# restart_desk of 30-trade-list-restart.sh, cancelled_lines and
# cancel_list_top_ink of 33-cancel-newest.sh.

# restart_reported, restart_cancelled: how many of this scenario's basket
# lines the order log shows reported (已报); the lines of those cancelled
# (已撤单), in order.
restart_reported() { iconv -f GBK -t UTF-8 "$wt_log" 2>/dev/null | grep -c '^77[0-9][0-9],.*,10000002,.*已报' || true; }
restart_cancelled() { cancelled_lines | grep '^77[0-9][0-9],' || true; }

# cancel_list_shown: list 1018's top row shows something (the order query's
# answer has filled it).
cancel_list_shown() { local n; n=$(cancel_list_top_ink) && ((n > 40)); }

step_newest_after_restart() {
  local batch file i actions first rc=0
  open_basket || return 1
  for i in $(seq 7701 7712); do printf '%s,%s,1,10000002,0,0,0,0.0416,1,0,#\r\n' "$i" "$account"; done >>"$file"
  wait_for 20 eval '(( $(restart_reported) >= 12 ))' || rc=1
  finish_basket
  ((rc == 0)) || { why="the basket's 12 orders of 10000002 were not all reported ($(restart_reported))"; return 1; }
  restart_desk || { why="restart: $why"; return 1; }
  if ! wait_for 15 cancel_list_shown; then
    why="list 1018 shows no order after the restart"
    rc=1
  else
    shot newest-after-restart
    actions=$(count "$ex/fronts.log" '(ReqInputOrderAction)')
    x11_focus "$main_win"
    click_buy_code
    x11_keys F3
    if ! wait_for 10 eval '[ -n "$(restart_cancelled)" ]'; then
      why="F3 cancelled none of the resting orders ($(($(count "$ex/fronts.log" '(ReqInputOrderAction)') - actions)) cancels)"
      rc=1
    else
      first=$(restart_cancelled | head -n1)
      note "newest-after-restart: F3 cancelled line ${first%%,*}"
      [ "${first%%,*}" = 7712 ] ||
        { why="F3 cancelled line ${first%%,*}, not the newest (7712): the list did not show it on top"; rc=1; }
    fi
  fi
  # The rest go ('/' cancels every order).
  x11_focus "$main_win"
  x11_keys slash
  wait_for 15 eval '(( $(restart_cancelled | wc -l) >= 12 ))' ||
    note "newest-after-restart: only $(restart_cancelled | wc -l) of the 12 orders were cancelled"
  return "$rc"
}

scenario newest-after-restart step_newest_after_restart
