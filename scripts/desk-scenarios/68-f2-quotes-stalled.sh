# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# A position closes by F2 while quotes stall: the market-data front is
# stopped by name, so 10000006 (which no step before asks quotes for) has
# no quote; one lot of it is bought at a typed price and fills. F2 carries
# the code into the sell panel, which finds the contract as typing its code
# does (its name, not 无此期权) and stands on its open/close field; then '-',
# Enter, a typed price, Enter, 1, Enter: the sell-close goes out for
# 10000006 and fills, and the send gate refuses nothing. Judged from the
# trading front's book, the desk's trade log and its activity log; the
# market-data front starts again at the end.
# Uses pos_* of 40-positions.sh and buy_at, entry_price of 67-refusal-reasons.sh.

stall_code=10000006
stall_price=0.0862   # its pre-close

# exchange_cmd COMMAND REPLY: a console command of the exchange, and its
# reply line (a pattern) in fronts.out.
exchange_cmd() {
  local reply=$2 n
  n=$(count "$ex/fronts.out" "$reply")
  echo "$1" >"$OFFLINE_FRONTS_IN"
  wait_for 10 eval '(( $(count "$ex/fronts.out" "$reply") > n ))'
}

# close_link_boxes: every open box of the frame ("qjOVA") closed, as the
# trader would, until none comes for 2 s.
close_link_boxes() {
  local box
  while box=$(x11_wait_window '^qjOVA$' 2); do
    x11_focus "$box"
    x11_keys Return
    x11_wait_gone "$box" 3 || return 1
  done
}

# md_back: the market-data front listening again, and the desk's quotes back.
md_back() {
  local mark=$1
  exchange_cmd "restart md" '^md front listening again' || note "the market-data front did not say it listens again"
  wait_for 30 eval 'pane_texts 6 "$mark" | tail -n1 | grep -q "行情通讯正常"' ||
    note "pane 6 did not come back to 行情通讯正常 ($(pane_texts 6 "$mark" | tail -n1))"
  close_link_boxes || true
}

step_f2_quotes_stalled() {
  local mark rc=0
  mark=$(mlog_mark)
  exchange_cmd "stop md" '^md front stopped' || { why="the market-data front did not stop"; return 1; }
  f2_quotes_stalled "$mark" || rc=$?
  md_back "$mark"
  return "$rc"
}

f2_quotes_stalled() {
  local mark=$1 held buys sells desk_held gate
  wait_for 15 eval 'pane_texts 6 "$mark" | grep -q 行情通讯异常' || note "pane 6 did not say 行情通讯异常"
  close_link_boxes || true
  held=$(pos_closable "$stall_code") || held=0
  desk_held=$(pos_desk_closable "$stall_code")
  buys=$(pos_trades "$stall_code" 0 0)
  sells=$(pos_trades "$stall_code" 1 1)
  gate=$(count_gate_refusals)
  buy_at "$stall_code" "$stall_price" 1 no-quote
  wait_for 10 eval '(( $(pos_trades "$stall_code" 0 0) > buys ))' ||
    { why="the buy of $stall_code at $stall_price did not fill"; return 1; }
  # The sell panel's 可卖数量 comes from the desk's positions.
  wait_for 15 eval '(( $(pos_desk_closable "$stall_code") > desk_held ))' ||
    note "the desk's positions do not show the lot bought yet"
  sleep 1
  shot f2-stalled-bought
  x11_focus "$main_win"
  x11_keys F2
  sleep 1
  shot f2-stalled-carried
  x11_keys minus Return
  x11_type "$stall_price"
  x11_keys Return
  x11_type 1
  x11_keys Return
  if ! wait_for 10 eval '(( $(pos_trades "$stall_code" 1 1) > sells ))'; then
    why="no sell-close of $stall_code went out after F2"
    (( $(count_gate_refusals) == gate )) || why="$why: the send gate refused it ($(last_gate_refusal))"
    return 1
  fi
  wait_for 10 eval '(( $(pos_closable "$stall_code") == held ))' ||
    note "the front still holds $(pos_closable "$stall_code") of $stall_code"
  (( $(count_gate_refusals) == gate )) || { why="the send gate refused an order: $(last_gate_refusal)"; return 1; }
  shot f2-stalled-closed
}

count_gate_refusals() { iconv -c -f GBK -t UTF-8 "$desk/log/mlog.txt" 2>/dev/null | grep -c '未发出' || true; }
last_gate_refusal() { iconv -c -f GBK -t UTF-8 "$desk/log/mlog.txt" 2>/dev/null | grep '未发出' | tail -n1 | tr -d '\r'; }

scenario f2-quotes-stalled step_f2_quotes_stalled
