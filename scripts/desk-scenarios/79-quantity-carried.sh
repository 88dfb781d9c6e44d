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
#
# opening-maximum: the maximum a panel works out for an opening order counts
# the fee rows of its contract's exchange and of its own class (the buy
# panel A, the sell panel C), the investor row's RatioByAmt and the trading
# row's StampTaxRatioByAmt + TransferRatioByPar (testing/mdkit/feetable.txt).
# 10000001 of exchange 1 is opened in the buy panel and 90000001 of exchange
# 2 in the sell panel, both at 0.0002: a lot costs 2 x (1 + r), so that for
# a million yuan a ratio 0.00001 apart moves the maximum by 5 lots. Worked
# by hand for the account's 1,000,000.00 (multiple 10000, trading unit 1;
# the figure truncated):
#   buy, 1 A:  r = 0.0003 + 0 + 0.00002 = 0.00032,
#              1,000,000 / 2.00064 = 499,840.05: 499840
#   sell, 2 C: r = 0.00015 + 0 + 0.00003 = 0.00018,
#              1,000,000 / 2.00036 = 499,910.02: 499910
# The other exchange's rows would give 499855 and 499895, the other class's
# 499895 and 499855, no investor row 499990 and 499985, no trading row
# 499850 and 499925. Steps before this one may have moved the money: the
# step works the figures out the same way for the funds the desk shows (its
# status bar's 可用资金, from the activity log), makes sure that each wrong
# row would show another, and finds the right one in the maximum field
# (desk_text_find). Nothing is sent.
#
# Uses trading_down of 60-lost-link-code.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, entry_price and
# pane_texts of 67-refusal-reasons.sh, panel_shows and front_orders of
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

maximum_price=0.0002

# max_field SIDE: the buy (1) or sell (2) panel's maximum field with its
# frame (a line of text in the field's font is taller than what the frame
# holds inside), as a picture; prints its file.
max_field() {
  local pnm=$out/max-field-$1.pnm
  case $1 in
    1) x11_region_pnm "$main_win" 120 400 240 468 1000 >"$pnm" ;;
    2) x11_region_pnm "$main_win" 120 868 240 945 1000 >"$pnm" ;;
    *) return 1 ;;
  esac || return 1
  echo "$pnm"
}
# max_shows SIDE TEXT: the panel's maximum field shows TEXT whole.
max_shows() {
  local pnm
  pnm=$(max_field "$1") || return 1
  "$build/testing/desksession/desk_text_find" "$pnm" "$2" >/dev/null 2>>"$out/text-find.log"
}

# desk_funds: the available funds the desk's status bar showed last
# ("可用资金:998000.00").
desk_funds() { pane_texts 2 0 | sed -n 's/^可用资金:\([0-9.]*\)$/\1/p' | tail -n1; }

# opening_max FUNDS INVESTOR TRADING: the opening maximum at $maximum_price
# of an option (multiple 10000, trading unit 1) when the investor row's
# ratio and the trading row's are counted on the premium.
opening_max() {
  awk -v f="$1" -v a="$2" -v b="$3" -v p="$maximum_price" 'BEGIN {printf "%d\n", int(f / ((1 + (a + b)) * 10000 * p))}'
}

# max_figures SIDE: sets max_funds to the desk's funds, max_want to the
# maximum of the panel's contract worked out for them with the fee rows of
# its exchange and its class, and max_wrong to lines "FIGURE WHAT" of what
# wrong rows give. SIDE 1 is 10000001 in the buy panel (exchange 1, A), 2
# 90000001 in the sell panel (exchange 2, C).
max_figures() {
  local f
  f=$(desk_funds)
  [ -n "$f" ] || return 1
  max_funds=$f
  if (($1 == 1)); then
    max_want=$(opening_max "$f" 0.0003 0.00002)
    max_wrong="$(opening_max "$f" 0.00025 0.00004) the other exchange's rows
$(opening_max "$f" 0.0002 0.00001) the other class's rows
$(opening_max "$f" 0 0.00002) no investor row
$(opening_max "$f" 0.0003 0) no trading row"
  else
    max_want=$(opening_max "$f" 0.00015 0.00003)
    max_wrong="$(opening_max "$f" 0.0002 0.00001) the other exchange's rows
$(opening_max "$f" 0.00025 0.00004) the other class's rows
$(opening_max "$f" 0 0.00003) no investor row
$(opening_max "$f" 0.00015 0) no trading row"
  fi
}
# max_wrong_list: max_wrong on one line, "499855 (the other exchange's rows), ...".
max_wrong_list() { awk '{f = $1; $1 = ""; printf "%s%s (%s)", (NR > 1 ? ", " : ""), f, substr($0, 2)}' <<<"$max_wrong"; }
# maximum_fits SIDE: the panel's maximum field shows the right figure for
# the desk's funds now (they may still change while the field is read).
maximum_fits() { max_figures "$1" && max_shows "$1" "$max_want"; }

# opening_maximum_in SIDE KEY X Y CODE: the panel selected by KEY, CODE in
# its code field (clicked at X,Y per mille of the window), opened at
# $maximum_price; 0 when the maximum field shows the right figure, else 1
# with why.
opening_maximum_in() {
  local side=$1 code=$5 panel=buy which figure shown=
  ((side == 1)) || panel=sell
  x11_focus "$main_win"
  x11_keys "$2"
  pos_code_field "$3" "$4" "$code" || { why="no price for $code in the $panel panel: its quote did not come"; return 1; }
  x11_keys Tab plus Tab
  entry_price "$maximum_price"
  max_want='' max_wrong='' max_funds=''
  if ! wait_for 10 maximum_fits "$side"; then
    while read -r figure which; do
      max_shows "$side" "$figure" && shown=" but $figure, as with $which"
    done <<<"$max_wrong"
    if [ -z "$max_funds" ]; then
      why="the desk's status bar showed no funds (pane 2 in $desk/log/mlog.txt)"
    else
      why="the $panel panel's maximum for $code opened at $maximum_price with funds $max_funds is not $max_want$shown (wrong rows: $(max_wrong_list))"
    fi
    shot "opening-maximum-$panel"
    return 1
  fi
  if awk -v want="$max_want" '$1 == want {found = 1} END {exit !found}' <<<"$max_wrong"; then
    why="with funds $max_funds wrong rows give the $panel panel's $max_want too: the step cannot tell them ($(max_wrong_list))"
    return 1
  fi
  note "opening-maximum: $code in the $panel panel at $maximum_price with funds $max_funds: $max_want (wrong rows: $(max_wrong_list))"
  shot "opening-maximum-$panel"
}

step_opening_maximum() {
  opening_maximum_in 1 F1 221 82 10000001 || return 1
  opening_maximum_in 2 F2 221 567 90000001
}

scenario opening-maximum step_opening_maximum
