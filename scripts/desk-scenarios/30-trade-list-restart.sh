# A restart of the desk shows the trade list (成交信息) as it was: the same
# rows, newest on top, and the next fill pushes out the oldest row, not the
# newest of the earlier run. Judged from .\cjwt.dat, which the desk writes at
# each close from the list's rows, top row first.

# cjwt_numbers: the OrderSysID of each 856-byte record of .\cjwt.dat, one a line.
cjwt_numbers() {
  local f=$desk/cjwt.dat n i
  [ -s "$f" ] || return 0
  n=$(($(stat -c %s "$f") / 856))
  for ((i = 0; i < n; i++)); do
    dd if="$f" bs=1 skip=$((i * 856 + 56)) count=21 2>/dev/null | tr -d '\0'
    echo
  done
}

# click_buy_code: a click at the right end of the buy code field, where the
# caret goes after the code and a digit starts a new one. The pointer leaves
# first: a synced move to where it already is would wait for a long time.
click_buy_code() {
  xdotool mousemove 0 0
  x11_click_at "$main_win" 221 1000 82 1000
}

# buy_one CODE: a buy of one lot typed into the buy panel; waits for the
# order's line in the order log.
buy_one() {
  local code=$1 before
  before=$(count "$wt_log" ",$code,")
  x11_focus "$main_win"
  click_buy_code
  enter_code 1 "$code" || return 1
  x11_keys Tab plus Tab Tab
  x11_type 1
  x11_keys Return
  wait_for 10 eval '(( $(count "$wt_log" ",$code,") > before ))'
}

# restart_desk: the desk stopped by a signal (it closes as by its close box,
# writing its files) and started again, logged in.
restart_desk() {
  stop_desk
  start_desk || return 1
  xdotool mousemove 0 0
  step_login
}

# The list limits of [TRADE] (read at start); no argument removes them.
trade_list_limit() {
  sed -i '/^cdxssl=/d; /^cjxssl=/d' "$desk/config.ini"
  [ -n "${1:-}" ] || return 0
  sed -i "s/^\[TRADE\]\r\$/[TRADE]\r\ncdxssl=$1\r\ncjxssl=$1\r/" "$desk/config.ini"
}

step_trade_list_restart() {
  local first=() second=() fills
  fills=$(count "$cj_log" 10000001)
  buy_one 10000001 && buy_one 10000001 || { why="the two orders of 10000001 were not sent"; return 1; }
  wait_for 10 eval '(( $(count "$cj_log" 10000001) >= fills + 2 ))' || { why="the two orders did not fill"; return 1; }
  sleep 1
  # Two rows: a list that came back upside down loses its newest row first.
  trade_list_limit 2
  restart_desk || { why="restart: $why"; return 1; }
  mapfile -t first < <(cjwt_numbers)
  note "cjwt.dat of the first run: ${first[*]}"
  ((${#first[@]} >= 2)) || { why="the close wrote ${#first[@]} records to cjwt.dat, not at least 2"; return 1; }
  shot trade-list-restarted
  fills=$(count "$cj_log" 10000001)
  buy_one 10000001 || { why="the order after the restart was not sent"; return 1; }
  wait_for 10 eval '(( $(count "$cj_log" 10000001) > fills ))' || { why="the order after the restart did not fill"; return 1; }
  shot trade-list-next-fill
  trade_list_limit
  restart_desk || { why="second restart: $why"; return 1; }
  mapfile -t second < <(cjwt_numbers)
  note "cjwt.dat of the second run: ${second[*]}"
  ((${#second[@]} == 2)) || { why="the second close wrote ${#second[@]} records, not 2"; return 1; }
  [[ " ${first[*]} " != *" ${second[0]} "* ]] || { why="the top row ${second[0]} is not the new fill"; return 1; }
  [ "${second[1]}" = "${first[0]}" ] ||
    { why="under the new fill is ${second[1]}, not the newest row of before (${first[0]})"; return 1; }
}

scenario trade-list-restart step_trade_list_restart
