# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# typed-after-relogin: what the trader typed while the trading link was down
# is what goes out once it is back. 10000002 is quoted in the buy panel (so
# the desk holds its quote), the trading front is stopped by name, and a buy
# of 10000002, open, 0.0400, 2 lots is typed and Enter pressed: nothing goes
# out. The front starts again and the desk logs in again; once the panel
# shows the option's name again, its price and quantity still read 0.0400
# and 2, and Enter in the quantity field sends exactly that: the front gets
# one order, 2 lots at 0.0400 (it rests at the exchange and is cancelled
# at the end). Judged from the trading front's package log, the desk's
# order log and what the panel shows (desk_text_find).
# Uses trading_down of 60-lost-link-code.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, entry_price of
# 67-refusal-reasons.sh, click_buy_code of 30-trade-list-restart.sh.

relogin_code=10000002
relogin_name=50ETF沽3月2500
relogin_price=0.0400
relogin_lots=2

# panel_shows SIDE TEXT: the buy (1) or sell (2) panel's fields show TEXT
# whole (the panels stand in the left quarter of the window, the buy panel
# above the sell panel).
panel_shows() {
  local pnm=$out/panel-$1.pnm
  case $1 in
    1) x11_region_pnm "$main_win" 0 0 250 480 1000 >"$pnm" ;;
    2) x11_region_pnm "$main_win" 0 480 250 950 1000 >"$pnm" ;;
    *) return 1 ;;
  esac || return 1
  "$build/testing/desksession/desk_text_find" "$pnm" "$2" >/dev/null 2>>"$out/text-find.log"
}

# front_orders MARK: the orders the trading front got after line MARK of its
# package log.
front_orders() { tail -n +$(($1 + 1)) "$ex/fronts.log" | grep -c '(ReqInputOrder)' || true; }

step_typed_after_relogin() {
  local logins mark lines rc=0 sent
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$relogin_code" ||
    { why="no price for $relogin_code in the buy panel: its quote did not come"; return 1; }
  logins=$(count "$ex/fronts.log" "login account=$account ok")
  trading_down || return 1
  mark=$(wc -l <"$ex/fronts.log")
  lines=$(count "$wt_log" ",$relogin_code,")
  x11_focus "$main_win"
  pos_code_field 221 82 "$relogin_code" no-quote
  x11_keys Tab plus Tab
  entry_price "$relogin_price"
  x11_keys Tab
  x11_type "$relogin_lots"
  x11_keys Return
  shot typed-while-down
  exchange_cmd "restart trading" '^trading front listening again' ||
    note "the trading front did not say it listens again"
  wait_for 30 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))' ||
    { why="the desk did not log in again after the trading front came back"; return 1; }
  # The login again looks the code up: the name comes back (and, before,
  # the quote's price and the maximum came with it).
  wait_for 15 panel_shows 1 "$relogin_name" ||
    { why="the buy panel did not show $relogin_name after the login again"; return 1; }
  shot typed-after-relogin
  panel_shows 1 "$relogin_price" || { why="the buy panel's price is no longer the typed $relogin_price"; rc=1; }
  # From the code field to the quantity, and Enter there.
  x11_focus "$main_win"
  click_buy_code
  x11_keys Tab Tab Tab Return
  wait_for 10 eval '(( $(front_orders "$mark") > 0 ))' || { why="${why:+$why; }Enter sent nothing"; return 1; }
  wait_for 10 eval '(( $(count "$wt_log" ",$relogin_code,") > lines ))' || note "no order line for $relogin_code"
  # Price and quantity of each order line since (fields 8 and 9).
  sent=$(grep -a ",$relogin_code," "$wt_log" | tail -n +$((lines + 1)) | awk -F, '{print $8 " x " $9}' | sort -u | paste -sd ';')
  note "typed-after-relogin: $(front_orders "$mark") orders at the front: $sent"
  if (($(front_orders "$mark") != 1)) || [ "$sent" != "$relogin_price x $relogin_lots" ]; then
    why="${why:+$why; }the front got $(front_orders "$mark") orders ($sent), not one of $relogin_lots lots at $relogin_price"
    rc=1
  fi
  # The order rests at the exchange: cancelled, so that it stays out of the
  # steps after this one.
  x11_keys F3 Return
  return "$rc"
}

scenario typed-after-relogin step_typed_after_relogin
