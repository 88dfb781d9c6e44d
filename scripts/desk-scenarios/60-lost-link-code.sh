# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# A code typed over another while the trading front is down: once the link
# is back, the panels show that code's own name and price (or none), and an
# order sent from either panel goes for that code at its own price, or the
# send gate refuses it. The front is stopped and started again by name on
# its console. 10000002 (about 0.04) and 10000003 (about 0.22) lie far
# apart, so an order for 10000003 at the other's price shows in the order
# log's price field.

front_cmd() { echo "$1" >"$OFFLINE_FRONTS_IN"; }

# trading_down: the trading front stopped by name and the desk seeing the
# link go; the frame says so in a box, which the trader closes to type on.
trading_down() {
  local drops box
  drops=$(count "$desk/log/mlog.txt" '\[TD\]DisConn!')
  front_cmd "stop trading"
  wait_for 10 eval '(( $(count "$desk/log/mlog.txt" "\\[TD\\]DisConn!") > drops ))' ||
    { why="the desk saw no disconnection after the trading front stopped"; return 1; }
  if box=$(x11_wait_window '^qjOVA$' 5); then
    x11_focus "$box"
    x11_keys Return
    x11_wait_gone "$box" 3 || { why="the outage box stayed open"; return 1; }
  fi
}

# The prices (field 8) of the order log's lines for a code.
order_prices() { awk -F, -v c="$1" '$4 == c {print $8}' "$wt_log" 2>/dev/null | sort -u; }
# The send gate's refusals in the activity log.
gate_refusals() { iconv -f GBK -t UTF-8 "$desk/log/mlog.txt" 2>/dev/null | grep -c '未发出' || true; }

# wrong_prices CODE LOW: the prices of CODE's orders below LOW.
wrong_prices() { order_prices "$1" | awk -v low="$2" '$1 + 0 < low'; }

step_lost_link_code() {
  local logins orders refusals sent refused wrong
  x11_focus "$main_win"
  click_buy_code
  # Its quote writes the name and the price.
  enter_code 1 10000002 || { why="no price for 10000002 in the buy panel: its quote did not come"; return 1; }
  shot lost-link-10000002
  logins=$(count "$ex/fronts.log" "login account=$account ok")
  trading_down || return 1
  x11_focus "$main_win"
  click_buy_code
  # The first digit starts a new code and empties the price, so that a price
  # shown later is 10000003's own.
  x11_type 1
  wait_for 10 price_empty 1 || { why="the buy panel's price stayed for a new code"; return 1; }
  x11_type 0000003
  shot lost-link-typed-while-down
  front_cmd "restart trading"
  wait_for 20 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))' ||
    { why="the desk did not log in again after the trading front came back"; return 1; }
  # The panel asks for its code's quote again.
  wait_price 1 || note "no price for 10000003 in the buy panel after the link came back"
  shot lost-link-back
  orders=$(count "$wt_log" ',10000003,')
  refusals=$(gate_refusals)
  # From the buy code: open, the price shown, one lot.
  x11_focus "$main_win"
  x11_keys Tab plus Tab Tab
  x11_type 1
  x11_keys Return
  wait_for 10 eval '(( $(count "$wt_log" ",10000003,") > orders || $(gate_refusals) > refusals ))' ||
    { why="Enter in the buy panel neither sent an order for 10000003 nor was refused"; return 1; }
  # The sell panel takes the code over (F2); a sell-open of one lot there.
  sent=$(count "$wt_log" ',10000003,')
  refused=$(gate_refusals)
  x11_keys F2
  wait_price 2 || note "no price for 10000003 in the sell panel after F2"
  x11_keys plus Tab Tab
  x11_type 1
  x11_keys Return
  wait_for 10 eval '(( $(count "$wt_log" ",10000003,") > sent || $(gate_refusals) > refused ))' ||
    note "Enter in the sell panel neither sent an order for 10000003 nor was refused"
  shot lost-link-sent
  wrong=$(wrong_prices 10000003 0.1 | xargs)
  note "orders for 10000003 at: $(order_prices 10000003 | xargs); send gate refusals: $(($(gate_refusals) - refusals))"
  [ -z "$wrong" ] || { why="orders for 10000003 went out at $wrong, 10000002's price"; return 1; }
  (( $(count "$wt_log" ",10000003,") > orders )) ||
    { why="no order for 10000003 went out: its panel did not get its own quote back"; return 1; }
}

scenario lost-link-code step_lost_link_code
