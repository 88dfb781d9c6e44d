# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# The status bar's message pane (pane 4) tells the trader why the trading
# system refused an order, reason first, so that the narrow pane of the
# desk's default size shows it:
#
# refusal-split:  a buy split into children of 100 lots of which the money
#                 pays for some: the pane tells the whole order (how many
#                 children went out, how many were refused and why, how many
#                 were taken), as the trading front answered them; and the
#                 fills' refresh of the quantity fields does not empty it:
#                 the trading day is the next thing the pane shows.
# refusal-single: then a single buy of 100 lots, which the money left does
#                 not pay for: its reason (资金不足), then its code.
#
# What was bought is sold back at the price it was bought, so that the money
# stays for whatever runs next. Judged from the pane's own texts: each new
# text of panes 4, 5 and 6 is a line "[状态栏N]<text>" of the activity log.
# Uses front_funds of desk-session.sh and pos_code_field, pos_closable and
# pos_desk_closable of 40-positions.sh.

refusal_code=10000005   # pre-close 0.41, upper limit 0.82

# mlog_mark: the activity log's line count, where a step starts reading.
mlog_mark() { wc -l <"$desk/log/mlog.txt" 2>/dev/null || echo 0; }

# pane_texts N MARK: the texts pane N showed after line MARK of the activity
# log, one a line, UTF-8.
pane_texts() {
  tail -n +$(($2 + 1)) "$desk/log/mlog.txt" 2>/dev/null | iconv -c -f GBK -t UTF-8 | tr -d '\r' |
    sed -n "s/^[0-9]\{8\} [0-9:]\{8\} \[状态栏$1\]//p"
}

# front_refusals: the trading front's order refusals so far.
front_refusals() { count "$ex/fronts.log" 'send flow 2 .* (ErrRtnInputOrder)'; }

# entry_price PRICE: the focused price field emptied and PRICE typed.
entry_price() {
  x11_keys BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  x11_type "$1"
}

# buy_at CODE PRICE QUANTITY [no-quote]: F1, the code, '+' (open), PRICE
# typed, the quantity, Enter. The code's quote writes its price first (or
# none comes: no-quote), so that it does not overwrite the typed one.
buy_at() {
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$1" "${4:-}" || note "no price for $1 in the buy panel: its quote did not come"
  x11_keys Tab plus Tab
  entry_price "$2"
  x11_keys Tab
  x11_type "$3"
  x11_keys Return
}

# sell_back_at CODE PRICE: what the front holds of CODE sold to close at
# PRICE (F2, the code, '-', PRICE, the quantity, Enter), once the desk's
# positions show it; notes what is left.
sell_back_at() {
  local code=$1 price=$2 held
  held=$(pos_closable "$code") || held=0
  ((held > 0)) || return 0
  wait_for 15 eval '(( $(pos_desk_closable "$code") >= held ))' ||
    note "the desk's positions show $(pos_desk_closable "$code") of $code to close, the front $held"
  x11_focus "$main_win"
  x11_keys F2
  pos_code_field 221 567 "$code" || note "no price for $code in the sell panel: its quote did not come"
  x11_keys Tab minus Tab
  entry_price "$price"
  x11_keys Tab
  x11_type "$held"
  x11_keys Return
  wait_for 20 eval '(( $(pos_closable "$code") == 0 ))' ||
    note "the $held lots of $code bought were not all sold back ($(pos_long "$code"))"
}

refusal_price=

step_refusal_split() {
  local rc=0
  refusal_split || rc=$?
  # A split that failed leaves nothing bought behind; the single refusal
  # after a good one needs the money used.
  if ((rc != 0)) && [ -n "$refusal_price" ]; then sell_back_at "$refusal_code" "$refusal_price"; fi
  return "$rc"
}

refusal_split() {
  local funds children quantity mark orders refused summary after shown
  funds=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  # A child of 100 lots costs price x 1,000,000: at 0.75 of the money a lot,
  # one child is paid for and the next is not (at most the upper limit).
  refusal_price=$(awk -v f="$funds" 'BEGIN {p = 0.75 * f / 1000000; if (p > 0.82) p = 0.82; printf "%.4f", p}')
  children=$(awk -v f="$funds" -v p="$refusal_price" 'BEGIN {n = int(f / (p * 1000000)) + 2; print (n > 20 ? 20 : n)}')
  quantity=$((children * 100))
  awk -v p="$refusal_price" 'BEGIN {exit !(p >= 0.01)}' || { why="the account holds too little money ($funds)"; return 1; }
  mark=$(mlog_mark)
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  refused=$(front_refusals)
  buy_at "$refusal_code" "$refusal_price" "$quantity"
  wait_for 15 eval '(( $(count "$ex/fronts.log" "(ReqInputOrder)") >= orders + children ))' ||
    { why="the trading front got $(($(count "$ex/fronts.log" '(ReqInputOrder)') - orders)) of the $children children"; return 1; }
  wait_for 15 eval '(( $(front_refusals) > refused ))' ||
    { why="the trading front refused none of $quantity lots at $refusal_price with $funds available"; return 1; }
  # The pane's text once every child is answered.
  wait_for 15 eval 'pane_texts 4 "$mark" | grep -q "拆单${children}笔, 被拒绝[0-9]*笔共[0-9]*张, 已受理[0-9]*笔共[0-9]*张 "' ||
    { why="pane 4 never told the whole order (it showed: $(pane_texts 4 "$mark" | tail -n 3 | paste -sd '|'))"; return 1; }
  refused=$(($(front_refusals) - refused))
  summary=$(pane_texts 4 "$mark" | grep "拆单${children}笔, 被拒绝" | tail -n1)
  note "refusal-split: $quantity lots at $refusal_price with $funds available, pane 4: $summary"
  shot refusal-split
  local want="其他信息:ZORVI:资金不足: 拆单${children}笔, 被拒绝${refused}笔共$((refused * 100))张, 已受理$((children - refused))笔共$(((children - refused) * 100))张 [$refusal_code] "
  [[ $summary == "$want"[0-9][0-9]:[0-9][0-9]:[0-9][0-9] ]] ||
    { why="pane 4 showed \"$summary\", not \"$want<time>\" ($refused refused at the front)"; return 1; }
  # What comes after it in the pane: the trading day, never an empty pane.
  wait_for 15 eval 'pane_texts 4 "$mark" | after_last "拆单${children}笔, 被拒绝" | grep -q .' ||
    { why="pane 4 kept the order's text for 15 s: the trading day never came back"; return 1; }
  after=$(pane_texts 4 "$mark" | after_last "拆单${children}笔, 被拒绝" | head -n1)
  [[ $after == 交易日:* ]] || { why="after the order's text pane 4 showed \"$after\", not the trading day"; return 1; }
}

# after_last PATTERN: the lines of stdin after the last one holding PATTERN.
after_last() { awk -v p="$1" '{line[NR] = $0} index($0, p) {last = NR} END {for (i = last + 1; i <= NR; i++) print line[i]}'; }

step_refusal_single() {
  local mark refused text
  [ -n "$refusal_price" ] || { why="refusal-split did not run"; return 2; }
  mark=$(mlog_mark)
  refused=$(front_refusals)
  buy_at "$refusal_code" "$refusal_price" 100
  wait_for 15 eval '(( $(front_refusals) > refused ))' ||
    { why="the trading front took 100 lots at $refusal_price after the split had used the money"; sell_back_at "$refusal_code" "$refusal_price"; return 1; }
  wait_for 10 eval 'pane_texts 4 "$mark" | grep -q "资金不足"' ||
    { why="pane 4 never showed the refusal (it showed: $(pane_texts 4 "$mark" | paste -sd '|'))"; sell_back_at "$refusal_code" "$refusal_price"; return 1; }
  text=$(pane_texts 4 "$mark" | grep "资金不足" | tail -n1)
  note "refusal-single: pane 4: $text"
  shot refusal-single
  sell_back_at "$refusal_code" "$refusal_price"
  [[ $text =~ ^其他信息:ZORVI:资金不足\ \[$refusal_code\]\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] ||
    { why="pane 4 showed \"$text\": not the reason first, then the code and the time"; return 1; }
}

scenario refusal-split step_refusal_split
scenario refusal-single step_refusal_single
