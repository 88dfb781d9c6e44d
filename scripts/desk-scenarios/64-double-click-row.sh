# A double click on a row of list 1018 (撤单委托) cancels the order of that
# row. The focus is in an entry field and no row is selected; the list is
# scrolled to its end, so that its first row is out of view. The first click
# gives the list the focus; the rows must stay where they are, or the second
# click lands on another order. Judged from the order log: the order
# cancelled must be the oldest, the one in the bottom row.

# wt_sys_ids: the OrderSysID (field 13) of each order line for 10000002 in
# the order log, one a line, in the log's order.
wt_sys_ids() { grep -a ',10000002,' "$wt_log" | cut -d, -f13 || true; }

# cancelled_since LINE: the order log's cancelled orders after its first LINE lines.
cancelled_since() { tail -n +$(($1 + 1)) "$wt_log" | iconv -f GBK -t UTF-8 2>/dev/null | grep '已撤' || true; }

# rest_orders N: N buys of one lot of 10000002 (they rest at the exchange)
# typed into the buy panel, each waited for in the order log.
rest_orders() {
  local n=$1 before i
  before=$(wt_sys_ids | wc -l)
  for ((i = 1; i <= n; i++)); do
    click_buy_code
    # The first digit starts a new code (the price field empties); the
    # rest once it has, then the code's quote writes the price.
    xdotool type --delay 25 1
    wait_for 10 price_empty 1 || return 1
    xdotool type --delay 25 0000002
    wait_price 1 || return 1
    xdotool key --delay 25 Tab plus Tab Tab 1 Return
    wait_for 10 eval '(( $(wt_sys_ids | wc -l) >= before + i ))' || return 1
  done
}

step_double_click_row() {
  local before oldest mark line
  x11_focus "$main_win"
  # Whatever rests from before leaves: the list holds this step's orders only.
  click_buy_code
  x11_keys slash
  sleep 1.5
  before=$(wt_sys_ids | wc -l)
  # Nine orders: more than the list shows at the desk's default size.
  rest_orders 9 || { why="the orders were not sent"; return 1; }
  sleep 1
  oldest=$(wt_sys_ids | sed -n "$((before + 1))p")
  # The focus to the buy code (no row selected), the list to its end by the
  # wheel, then a double click on its bottom row (above the scroll bar).
  click_buy_code
  x11_geometry "$main_win"
  xdotool mousemove --sync $((X11_X + X11_W * 374 / 1000)) $((X11_Y + X11_H * 300 / 1000))
  xdotool click --repeat 5 5
  sleep 0.5
  xdotool mousemove --sync $((X11_X + X11_W * 374 / 1000)) $((X11_Y + X11_H * 431 / 1000))
  shot double-click-before
  mark=$(wc -l <"$wt_log")
  xdotool click --repeat 2 --delay 100 1
  wait_for 10 eval '[ -n "$(cancelled_since "$mark")" ]' || { why="the double click cancelled nothing"; return 1; }
  sleep 0.5
  shot double-click-after
  line=$(cancelled_since "$mark" | head -n1)
  note "cancelled: $line"
  # The rest leave, for the steps after this one.
  click_buy_code
  x11_keys slash
  sleep 1
  [ "$(cut -d, -f13 <<<"$line")" = "$oldest" ] ||
    { why="the double click on the bottom row (order $oldest) cancelled order $(cut -d, -f13 <<<"$line")"; return 1; }
}

scenario double-click-row step_double_click_row
