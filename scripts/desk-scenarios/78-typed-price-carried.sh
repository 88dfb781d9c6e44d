# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# typed-price-carried: a price typed for one contract never goes out for
# another. One lot of 10000001 is bought and filled (the buy panel then
# shows 10000001 with its quote). In the sell panel the unknown code
# 10009998 (无此期权) and the price 0.0600 are typed; F2 carries 10000001
# over: the sell panel shows its name and 平仓, and must not keep 0.0600.
# Then Tab, Tab, 1 and Enter: the front gets a sell-close of 10000001 at
# the desk's hint of its quote, or nothing; never at 0.0600 (which it would
# fill). What the sell panel shows is read with desk_text_find; what went
# out from the trading front's package log and the desk's order log. The lot
# is sold back when the close did not sell it.
# Uses pos_* of 40-positions.sh, entry_price and sell_back_at of
# 67-refusal-reasons.sh, panel_shows and front_orders of
# 73-typed-after-relogin.sh.

carry_code=10000001
carry_name=50ETF购3月2500
carry_unknown=10009998
carry_typed=0.0600

step_typed_price_carried() {
  local rc=0
  typed_price_carried || rc=$?
  sell_back_at "$carry_code" 0.3000
  return "$rc"
}

typed_price_carried() {
  local desk_held mark lines sent
  desk_held=$(pos_desk_closable "$carry_code")
  pos_buy_filled "$carry_code" 1 || return 1
  # The close proposed by the carry-over needs the lot in the desk's positions.
  wait_for 15 eval '(( $(pos_desk_closable "$carry_code") > desk_held ))' ||
    note "the desk's positions do not show the lot of $carry_code bought yet"

  x11_focus "$main_win"
  x11_keys F2
  pos_code_field 221 567 "$carry_unknown" no-quote
  wait_for 10 panel_shows 2 无此期权 || { why="the sell panel did not show 无此期权 for $carry_unknown"; return 1; }
  x11_keys Tab Tab
  entry_price "$carry_typed"
  wait_for 10 panel_shows 2 "$carry_typed" || { why="the sell panel did not show the typed $carry_typed"; return 1; }
  shot carried-typed

  mark=$(wc -l <"$ex/fronts.log")
  lines=$(count "$wt_log" ",$carry_code,1,1,")
  x11_keys F2
  wait_for 15 panel_shows 2 "$carry_name" ||
    { why="F2 did not carry $carry_code ($carry_name) into the sell panel"; return 1; }
  wait_for 10 panel_shows 2 平仓 || note "the sell panel did not show 平仓 after F2"
  shot carried-f2
  if panel_shows 2 "$carry_typed"; then
    why="after F2 the sell panel shows $carry_code with the price $carry_typed typed for $carry_unknown"
  fi
  # From the open/close field to the quantity, 1, and Enter there.
  x11_keys Tab Tab
  x11_type 1
  x11_keys Return
  shot carried-sent
  if ! wait_for 10 eval '(( $(front_orders "$mark") > 0 ))'; then
    note "typed-price-carried: the desk sent nothing after F2"
    [ -z "$why" ]
    return
  fi
  wait_for 10 eval '(( $(count "$wt_log" ",$carry_code,1,1,") > lines ))' || note "no sell-close line for $carry_code"
  # Price and quantity of each sell-close line since (fields 8 and 9).
  sent=$(grep -a ",$carry_code,1,1," "$wt_log" | tail -n +$((lines + 1)) | awk -F, '{print $8 " x " $9}' | sort -u |
    paste -sd ';')
  note "typed-price-carried: $(front_orders "$mark") orders at the front after F2: $sent"
  if grep -q "^$carry_typed " <<<"${sent//;/$'\n'}"; then
    why="${why:+$why; }the front got a sell-close of $carry_code at $carry_typed, the price typed for $carry_unknown"
  fi
  [ -z "$why" ]
}

scenario typed-price-carried step_typed_price_carried
