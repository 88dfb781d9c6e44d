# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# The status bar's message pane (pane 4) tells the trader why the trading
# system refused an order, reason first, so that the narrow pane of the
# desk's default size shows it:
#
# refusal-split:  a buy split into children of 100 lots of which the money
#                 pays for some: the pane tells the whole order (how many
#                 children were refused, for how many lots and why, how
#                 many went out, how many were taken), as the trading front
#                 answered them; the refused lots and the reason show on
#                 the screen at the desk's default size (batch mode, as the
#                 session runs); and the fills' refresh of the quantity
#                 fields does not empty it: the trading day is the next
#                 thing the pane shows.
# refusal-single: then a single buy of 100 lots, which the money left does
#                 not pay for: its reason (资金不足), then its code.
# refusal-split-normal: the split again with batch mode off (the key help
#                 beside pane 4 is shorter there): the refused lots and the
#                 reason show on the screen at the default size; F4 opens
#                 the message dialog (with the pane's whole text: see its
#                 screenshot). Batch mode comes back after it.
#
# What was bought is sold back at the price it was bought, so that the money
# stays for whatever runs next. Judged from the pane's own texts: each new
# text of panes 4, 5 and 6 is a line "[状态栏N]<text>" of the activity log;
# what the pane shows from a picture of the window (desk_text_find finds a
# text drawn whole in the desk's font; a text the pane cut is not found).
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
  # A child of 100 lots costs price x 1,000,000: at about 2/7 of the money a
  # lot (2 decimals, as a price is typed), the money pays for 3 children and
  # the split's 20 (its most) leave 17 refused; what is left pays for no
  # single child afterwards.
  refusal_price=$(awk -v f="$funds" 'BEGIN {printf "%.2f", int(f / 35000) / 100}')
  children=20
  quantity=$((children * 100))
  awk -v p="$refusal_price" 'BEGIN {exit !(p >= 0.01 && p <= 0.82)}' ||
    { why="the account's money ($funds) gives no price for 3 children of 10000005 within its limits"; return 1; }
  mark=$(mlog_mark)
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  refused=$(front_refusals)
  buy_at "$refusal_code" "$refusal_price" "$quantity"
  wait_for 15 eval '(( $(count "$ex/fronts.log" "(ReqInputOrder)") >= orders + children ))' ||
    { why="the trading front got $(($(count "$ex/fronts.log" '(ReqInputOrder)') - orders)) of the $children children"; return 1; }
  wait_for 15 eval '(( $(front_refusals) > refused ))' ||
    { why="the trading front refused none of $quantity lots at $refusal_price with $funds available"; return 1; }
  # The pane's text once every child is answered, pictured at once (it
  # stays 5 s).
  wait_for 15 eval 'pane_texts 4 "$mark" | grep -q ", 拆单${children}笔, 已受理[0-9]*笔共[0-9]*张 "' ||
    { why="pane 4 never told the whole order (it showed: $(pane_texts 4 "$mark" | tail -n 3 | paste -sd '|'))"; return 1; }
  x11_grab_ppm "$out/refusal-split-$mode.ppm" "$main_win"
  refused=$(($(front_refusals) - refused))
  summary=$(pane_texts 4 "$mark" | grep ", 拆单${children}笔, 已受理" | tail -n1)
  note "refusal-split ($mode): $quantity lots at $refusal_price with $funds available, pane 4: $summary"
  shot "refusal-split-$mode"
  local lead="其他信息:被拒绝${refused}笔共$((refused * 100))张: 资金不足"
  local want="$lead, 拆单${children}笔, 已受理$((children - refused))笔共$(((children - refused) * 100))张 [$refusal_code] "
  [[ $summary == "$want"[0-9][0-9]:[0-9][0-9]:[0-9][0-9] ]] ||
    { why="pane 4 showed \"$summary\", not \"$want<time>\" ($refused refused at the front)"; return 1; }
  pane4_visible "$out/refusal-split-$mode.ppm" "$lead" ||
    { why="at ${X11_W}x$X11_H ($mode) the screen does not show \"$lead\" whole in pane 4 (picture $out/refusal-split-$mode.ppm)"; return 1; }
  refusal_lead=$lead
  # What comes after it in the pane: the trading day, never an empty pane.
  wait_for 15 eval 'pane_texts 4 "$mark" | after_last ", 拆单${children}笔, 已受理" | grep -q .' ||
    { why="pane 4 kept the order's text for 15 s: the trading day never came back"; return 1; }
  after=$(pane_texts 4 "$mark" | after_last ", 拆单${children}笔, 已受理" | head -n1)
  [[ $after == 交易日:* ]] || { why="after the order's text pane 4 showed \"$after\", not the trading day"; return 1; }
}

# pane4_visible PICTURE TEXT: TEXT drawn whole in the status bar (the
# bottom 40 pixels) of a picture of the desk's window, which has the desk's
# default size (the frame's smallest: 1017x550 on the session's screen).
pane4_visible() {
  local found
  x11_geometry "$main_win" || return 1
  [ "${X11_W}x$X11_H" = 1017x550 ] || note "the desk's window is ${X11_W}x$X11_H, not 1017x550"
  found=$("$build/testing/desksession/desk_text_find" "$1" "$2" 0 $((X11_H - 40)) "$X11_W" 40 2>>"$out/text-find.log") ||
    return 1
  note "pane 4 at ${X11_W}x$X11_H shows \"$2\" whole ($found)"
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
  [[ $text =~ ^其他信息:资金不足\ \[$refusal_code\]\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] ||
    { why="pane 4 showed \"$text\": not the reason first, then the code and the time"; return 1; }
}

# batch_mode 0|1: the desk started again with [TRADE] plxd so, logged in.
batch_mode() {
  stop_desk
  sed -i "s/^plxd=[01]\r\$/plxd=$1\r/" "$desk/config.ini"
  grep -aq "^plxd=$1"$'\r'"\$" "$desk/config.ini" || { why="config.ini holds no plxd=$1"; return 1; }
  start_desk && step_login
}

step_refusal_split_normal() {
  local rc=0 box
  [ -n "$refusal_price" ] || { why="refusal-split did not run"; return 2; }
  batch_mode 0 || return 1
  mode=normal
  refusal_lead=
  refusal_split || rc=$?
  if ((rc == 0)); then
    # F4: the message dialog with the pane's whole text.
    x11_focus "$main_win"
    x11_keys F4
    if box=$(x11_wait_window '^qjDesk$' 10); then
      shot refusal-split-f4
      x11_focus "$box"
      x11_keys Return
      x11_wait_gone "$box" 5 || note "the message dialog stayed open after Enter"
    else
      why="F4 opened no message dialog"
      rc=1
    fi
  fi
  mode=batch
  local why_split=$why
  batch_mode 1 || { why="${why_split:+$why_split; }batch mode did not come back: $why"; return 1; }
  why=$why_split
  sell_back_at "$refusal_code" "$refusal_price"
  return "$rc"
}

mode=batch
scenario refusal-split step_refusal_split
scenario refusal-single step_refusal_single
scenario refusal-split-normal step_refusal_split_normal
