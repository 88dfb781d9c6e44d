# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# quantity-carried: what the trader typed for one contract goes when another
# comes onto the panel, the quantity and the maximum with the price. The
# sell panel shows 10000003 with its quote; the trading front is stopped by
# name, and 10000002, open, 0.0400 and 2 lots are typed into the buy panel
# and Enter pressed (nothing goes out): the panel shows the quantity and the
# maximum the desk worked out for 10000002 at 0.0400. F1 then carries
# 10000003 over: the buy panel says 通信故障 beside 10000003, and its price,
# quantity and maximum fields must be empty. The front starts again at the
# end and the desk logs in again. Judged from what the screen shows
# (desk_text_find, the fields' ink) and the trading front's package log.
# Uses trading_down of 60-lost-link-code.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, entry_price of
# 67-refusal-reasons.sh, panel_shows and front_orders of
# 73-typed-after-relogin.sh.

carried_from=10000002
carried_to=10000003

# buy_amount_ink FIELD: the ink of the buy panel's quantity (qty) or maximum
# (max) field, inside its frame (the fields sit at fixed fractions of the
# main window, below the price field that price_ink reads).
buy_amount_ink() {
  local pnm=$out/buy-$1-field.pnm
  case $1 in
    qty) x11_region_pnm "$main_win" 132 348 228 380 1000 >"$pnm" ;;
    max) x11_region_pnm "$main_win" 132 418 228 449 1000 >"$pnm" ;;
    *) return 1 ;;
  esac || return 1
  x11_ink "$pnm"
}
# buy_amount_shown FIELD, buy_amount_empty FIELD: a number, or nothing. One
# digit is less ink than a price (a 2 at the smallest size: about 30 pixels);
# an empty field is none, a caret at most 20.
buy_amount_shown() { local n; n=$(buy_amount_ink "$1") && ((n > 20)); }
buy_amount_empty() { local n; n=$(buy_amount_ink "$1") && ((n <= 20)); }

step_quantity_carried() {
  local logins mark rc=0
  x11_focus "$main_win"
  x11_keys F2
  pos_code_field 221 567 "$carried_to" ||
    { why="no price for $carried_to in the sell panel: its quote did not come"; return 1; }
  logins=$(count "$ex/fronts.log" "login account=$account ok")
  trading_down || return 1
  mark=$(wc -l <"$ex/fronts.log")
  x11_focus "$main_win"
  pos_code_field 221 82 "$carried_from" no-quote
  x11_keys Tab plus Tab
  entry_price 0.0400
  x11_keys Tab
  x11_type 2
  x11_keys Return
  if ! wait_for 10 panel_shows 1 通信故障; then
    why="the buy panel did not say 通信故障 for $carried_from typed while the link is down"
    rc=1
  elif ! wait_for 10 eval 'buy_amount_shown qty && buy_amount_shown max'; then
    why="the buy panel showed no quantity or no maximum for $carried_from (quantity ink $(buy_amount_ink qty), maximum ink $(buy_amount_ink max))"
    rc=1
  fi
  shot quantity-typed-down
  if ((rc == 0)); then
    x11_keys F1
    if ! wait_for 10 panel_shows 1 "$carried_to"; then
      why="F1 did not carry $carried_to into the buy panel"
      rc=1
    else
      # What F1 does is done once the price is gone; the fields are read then.
      wait_for 10 price_empty 1 || { why="the buy panel kept the price typed for $carried_from beside $carried_to"; rc=1; }
      panel_shows 1 通信故障 || note "the buy panel did not say 通信故障 for $carried_to"
      buy_amount_empty qty ||
        { why="${why:+$why; }the buy panel kept the quantity typed for $carried_from beside $carried_to"; rc=1; }
      buy_amount_empty max ||
        { why="${why:+$why; }the buy panel kept the maximum worked out for $carried_from beside $carried_to"; rc=1; }
      note "quantity-carried: after F1 the quantity's ink $(buy_amount_ink qty), the maximum's $(buy_amount_ink max)"
    fi
    shot quantity-carried-f1
  fi
  (($(front_orders "$mark") == 0)) || { why="${why:+$why; }an order went out while the trading link was down"; rc=1; }
  exchange_cmd "restart trading" '^trading front listening again' ||
    note "the trading front did not say it listens again"
  wait_for 30 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))' ||
    { why="${why:+$why; }the desk did not log in again after the trading front came back"; return 1; }
  # The login again looks the carried code up; its quote shows its price.
  wait_price 1 || note "no price for $carried_to in the buy panel after the login again"
  shot quantity-carried-back
  return "$rc"
}

scenario quantity-carried step_quantity_carried
