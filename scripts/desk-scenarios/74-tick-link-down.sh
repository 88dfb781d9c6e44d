# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# tick-link-down: while the trading link is down, a quote of the code the
# trader typed leaves the typed price alone and the name field on 通信故障.
# The trading front is stopped by name; 10000001 and a price of 0.3100 are
# typed into the buy panel (its quote is about 0.31). The quote panel (F9)
# then follows 10000001 until it shows a new quote of it: the desk handed
# that quote to the order-entry panels before the quote panel. The buy
# panel must still show 0.3100 and 通信故障. The front starts again at the
# end. Judged from what the screen shows (desk_text_find, region_same).
# Uses trading_down of 60-lost-link-code.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, entry_price of
# 67-refusal-reasons.sh, panel_shows of 73-typed-after-relogin.sh,
# region_grab and region_same of 39-screen-regions.sh, quote_panel_on of
# 40-quote-panel-follows.sh.

tick_code=10000001
tick_price=0.3100

# quote_panel_ticks: the quote panel open on $tick_code until what it shows
# changes once more (a new quote of the code came), then closed.
quote_panel_ticks() {
  local win n rc=0
  win=$(quote_panel_on "$tick_code") || { why="no quote panel after F9"; return 1; }
  # The first change may be the switch itself filling the panel; the
  # second is a quote of the code that came through the desk's quote stream.
  region_grab "$out/tick-0.pnm" "$win" 0 1 8 8 8 || { why="no picture of the quote panel"; rc=1; }
  for n in 1 2; do
    ((rc == 0)) || break
    wait_for 20 eval 'region_grab "$out/tick-$n.pnm" "$win" 0 1 8 8 8 && ! region_same "$out/tick-$((n - 1)).pnm" "$out/tick-$n.pnm"' ||
      { why="the quote panel showed no new quote of $tick_code for 20 s"; rc=1; }
  done
  x11_focus "$win"
  x11_keys Escape
  x11_wait_gone "$win" 5 || note "Esc did not close the quote panel"
  return "$rc"
}

step_tick_link_down() {
  local logins rc=0
  logins=$(count "$ex/fronts.log" "login account=$account ok")
  trading_down || return 1
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$tick_code" no-quote
  x11_keys Tab plus Tab
  entry_price "$tick_price"
  if ! wait_for 10 panel_shows 1 "$tick_price"; then
    why="the buy panel did not show the typed $tick_price"
    rc=1
  elif ! panel_shows 1 通信故障; then
    why="the buy panel did not say 通信故障 for a code typed while the link is down"
    rc=1
  elif quote_panel_ticks; then
    shot tick-link-down
    panel_shows 1 "$tick_price" || { why="a quote of $tick_code wrote over the typed price $tick_price"; rc=1; }
    panel_shows 1 通信故障 || { why="${why:+$why; }after a quote of $tick_code the name field no longer says 通信故障"; rc=1; }
  else
    rc=1
  fi
  exchange_cmd "restart trading" '^trading front listening again' ||
    note "the trading front did not say it listens again"
  wait_for 30 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))' ||
    note "the desk did not log in again after the trading front came back"
  return "$rc"
}

scenario tick-link-down step_tick_link_down
