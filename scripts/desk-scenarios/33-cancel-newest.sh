# The cancel-newest key (F3 in an order-entry field) cancels the newest order
# that list 1018 (撤单委托) shows, never an order the list does not show. An
# order typed in rests (10000002 rests at the exchange) and is shown; then a
# batch basket sends another order for it, which the list never shows while
# the basket runs. F3 must cancel the typed one. Judged from the order log:
# its first field is the batch line's sequence number (0 for typed orders).
# Both orders end while the basket runs: once it is finished, list 1018
# shows neither (the typed one's row follows its cancel even then).

# cancelled_lines: the order log's cancelled orders of 10000002, past its
# first wt_mark lines when the caller sets that (this step: an earlier
# step's cancel must not count as this one's).
cancelled_lines() {
  tail -n +$((${wt_mark:-0} + 1)) "$wt_log" 2>/dev/null | grep -a ',10000002,' | iconv -f GBK -t UTF-8 2>/dev/null |
    grep '已撤单' || true
}

# cancel_list_top_ink: how much the top row of list 1018 shows (next to
# nothing when the list is empty); cancel_list_empty: that it shows none.
cancel_list_top_ink() {
  local pnm=$out/cancel-list-row.pnm
  x11_region_pnm "$main_win" 254 113 973 142 1000 >"$pnm" || return 1
  x11_ink "$pnm"
}
cancel_list_empty() { local n; n=$(cancel_list_top_ink) && ((n <= 40)); }

step_cancel_newest() {
  local batch file line wt_mark
  wt_mark=$(wc -l <"$wt_log" 2>/dev/null || echo 0)
  buy_one 10000002 || { why="the typed order of 10000002 was not sent"; return 1; }
  wait_for 10 eval 'grep -a "^0,.*,10000002,.*已报" <(iconv -f GBK -t UTF-8 "$wt_log" 2>/dev/null) >/dev/null' ||
    { why="the typed order was not reported"; return 1; }
  open_basket || return 1
  printf '901,%s,1,10000002,0,0,0,0.0416,1,0,#\r\n' "$account" >>"$file"
  wait_for 10 eval 'iconv -f GBK -t UTF-8 "$wt_log" 2>/dev/null | grep -q "^901,.*,10000002,.*已报"' ||
    { why="the batch line's order was not reported"; return 1; }
  x11_focus "$main_win"
  click_buy_code
  x11_keys F3
  wait_for 10 eval '[ -n "$(cancelled_lines)" ]' || { why="F3 cancelled nothing"; return 1; }
  sleep 1
  shot cancel-newest
  line=$(cancelled_lines | head -n1)
  note "cancelled: $line"
  # Cancel the rest ('/' cancels every order), finish the basket, close its dialog.
  x11_keys slash
  wait_for 10 eval '(( $(cancelled_lines | wc -l) >= 2 ))' || note "the other order was not cancelled"
  finish_basket
  [ "${line%%,*}" = 0 ] || { why="F3 cancelled the batch order (line ${line%%,*}), which list 1018 never showed"; return 1; }
  x11_focus "$main_win"
  wait_for 5 cancel_list_empty || {
    shot cancel-newest-list-after-basket
    why="list 1018 still shows an order after both were cancelled and the basket finished"
    return 1
  }
}

scenario cancel-newest step_cancel_newest
