# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# refusal-link-down: an order typed while the trading link is down is
# answered by the link's state, never by an older message. A split buy of
# 10000005 that the money pays only in part is refused for funds (its
# summary in pane 4) and the pane moves on to the trading day; the trading
# front is stopped by name and a buy of 10000001 is typed and sent. Nothing
# goes out, and pane 4 tells the lost link in the desk's text for its
# reason (the desk column of source/qvex/disconnect_reasons.tsv), drawn
# whole on the screen; the refusal is neither shown again nor logged as
# new. The front then starts again and what was bought is sold back.
#
# Judged from pane 4's texts (lines "[状态栏4]" of the activity log), the
# desk's and the fronts' logs and a picture of the window. Uses mlog_mark,
# pane_texts, front_refusals, buy_at, entry_price, sell_back_at,
# pane4_visible and after_last of 67-refusal-reasons.sh, exchange_cmd of
# 68-f2-quotes-stalled.sh, trading_down of 60-lost-link-code.sh,
# pos_code_field of 40-positions.sh.

link_refusal_code=10000005   # upper limit 0.82
link_refusal_price=0.80

# link_text_known TEXT: TEXT is the desk's text for a reason the trader API
# gives.
link_text_known() {
  awk -F'\t' '!/^#/ && NF == 6 && $6 != "-" {print $6}' "$top/source/qvex/disconnect_reasons.tsv" |
    grep -qxF -- "$1"
}

step_refusal_link_down() {
  local funds children mark refused refusal logins rc=0
  funds=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  # Children of 100 lots at 0.80 cost 800,000 each: the last is one the
  # money no longer pays for.
  children=$(awk -v f="$funds" -v p="$link_refusal_price" 'BEGIN {print int(f / (p * 1000000)) + 1}')
  ((children <= 20)) || { why="the account's money ($funds) pays for every child of a split"; return 1; }
  mark=$(mlog_mark)
  refused=$(front_refusals)
  buy_at "$link_refusal_code" "$link_refusal_price" $((children * 100))
  if ! wait_for 15 eval '(( $(front_refusals) > refused ))'; then
    why="the trading front refused none of $((children * 100)) lots at $link_refusal_price with $funds available"
    rc=1
  elif ! wait_for 15 eval 'pane_texts 4 "$mark" | grep -q 资金不足'; then
    why="pane 4 never told the refusal (it showed: $(pane_texts 4 "$mark" | tail -n 3 | paste -sd '|'))"
    rc=1
  else
    refusal=$(pane_texts 4 "$mark" | grep 资金不足 | tail -n1)
    note "refusal-link-down: the refusal: $refusal"
    # It stays 5 s, then the trading day takes the pane.
    wait_for 15 eval 'pane_texts 4 "$mark" | after_last 资金不足 | grep -q .' ||
      note "pane 4 kept the refusal for 15 s"
    logins=$(count "$ex/fronts.log" "login account=$account ok")
    order_while_down "$refusal" || rc=$?
    exchange_cmd "restart trading" '^trading front listening again' ||
      note "the trading front did not say it listens again"
    wait_for 30 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))' ||
      note "the desk did not log in again after the trading front came back"
  fi
  sell_back_at "$link_refusal_code" "$link_refusal_price"
  return "$rc"
}

# answer_after_quantity MARK: the first text pane 4 showed after the
# quantity's typing emptied it (since line MARK of the activity log) that
# tells the lost link or a refusal; 1 when none yet.
answer_after_quantity() {
  pane_texts 4 "$1" | awk '$0 == "其他信息:" {e = 1; next} e && (/9999,  / || /资金不足/) {print; f = 1; exit} END {exit !f}'
}

# order_while_down REFUSAL: the trading front stopped, a buy of 10000001
# typed and sent; pane 4 must tell the lost link, not REFUSAL again.
order_while_down() {
  local refusal=$1 mark orders text link shown
  trading_down || return 1
  mark=$(mlog_mark)
  orders=$(count "$ex/fronts.log" '(ReqInputOrder)')
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 10000001 no-quote
  x11_keys Tab plus Tab
  entry_price 0.3120
  x11_keys Tab
  x11_type 1
  x11_keys Return
  # The quantity typed empties the pane; Enter's answer comes after that:
  # the link's text, or (the fault) the refusal once more.
  wait_for 10 eval 'answer_after_quantity "$mark" >/dev/null' ||
    { why="pane 4 told nothing after the order (it showed: $(pane_texts 4 "$mark" | paste -sd '|'))"; return 1; }
  x11_grab_ppm "$out/refusal-link-down.ppm" "$main_win"
  shot refusal-link-down
  shown=$(pane_texts 4 "$mark" | paste -sd '|')
  note "refusal-link-down: pane 4 after the order: $shown"
  if pane_texts 4 "$mark" | grep -qF -- "$refusal"; then
    why="pane 4 showed the refusal again as the order's answer, and it was logged as new ($shown)"
    return 1
  fi
  text=$(answer_after_quantity "$mark")
  [[ $text == *"9999,  "* ]] || { why="pane 4 answered the order with \"$text\", not the lost link ($shown)"; return 1; }
  link=${text##*9999,  }
  link_text_known "$link" ||
    { why="pane 4 showed \"$text\": \"$link\" is no desk text of disconnect_reasons.tsv"; return 1; }
  (($(count "$ex/fronts.log" '(ReqInputOrder)') == orders)) ||
    { why="an order reached a trading front that was down"; return 1; }
  pane4_visible "$out/refusal-link-down.ppm" "$text" ||
    { why="the screen does not show \"$text\" whole in pane 4 (picture $out/refusal-link-down.ppm)"; return 1; }
}

scenario refusal-link-down step_refusal_link_down
