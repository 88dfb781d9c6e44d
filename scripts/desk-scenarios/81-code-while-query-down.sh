# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# code-while-query-down: a code typed while the query front is down is whole
#   once the front is back. The query front is stopped by name and the desk
#   started again: it logs in without a contract list, funds or fee rows,
#   and 10000002 typed into the buy panel says 无此期权; '+' opens. The
#   query front listens again, and within 2 s (times X11_PATIENCE) of its
#   return, with no key pressed, the panel must show the contract's name,
#   its quote's price, and the suggested quantity and maximum that the
#   front's money and the fee rows of exchange 1, class A (0.0003 +
#   0.00002, testing/mdkit/feetable.txt) give at that price (multiple
#   10000, trading unit 1, truncated): not 0 (no funds) nor the figure of
#   missing fee rows.
#
# Judged from the screen at the end of that time: the price is read off the
# price field a digit at a time (desk_text_find finds a text's beginning
# too; the digits the hint leaves selected are redrawn unselected first),
# and the figures worked out for it are looked for in the quantity and
# maximum fields; the money is the trading front's (its console). At this
# contract's prices the fee rows move the maximum by less than a lot, so
# that a maximum without them is often the same figure: the step then says
# so (the desk's tests tell the rows apart). Uses
# restart_desk and click_buy_code of 30-trade-list-restart.sh, exchange_cmd
# of 68-f2-quotes-stalled.sh, pos_code_field of 40-positions.sh, panel_shows
# of 73-typed-after-relogin.sh, desk_boxes and close_desk_boxes of
# 76-funds-after-outage.sh, buy_amount_shown of 79-quantity-carried.sh,
# restart_with_query_fault of 80-query-down-at-login.sh.

query_down_code=10000002
query_down_name=50ETF沽3月2500

# query_down_grab NAME: one picture of the main window, cut into the buy
# panel's price, quantity and maximum fields with their frames, a selection
# drawn as plain text: $out/NAME-price.pnm, $out/NAME-qty.pnm and
# $out/NAME-max.pnm.
query_down_grab() {
  local whole=$out/$1-window.ppm field x0 y0 x1 y1
  x11_grab_ppm "$whole" "$main_win" || return 1
  x11_geometry "$main_win" || return 1
  while read -r field x0 y0 x1 y1; do
    pnmcut $((X11_W * x0 / 1000)) $((X11_H * y0 / 1000)) $((X11_W * (x1 - x0) / 1000)) \
      $((X11_H * (y1 - y0) / 1000)) "$whole" >"$out/$1-$field.pnm" 2>/dev/null || return 1
  done <<'EOF'
price 120 261 240 329
qty 120 330 240 398
max 120 400 240 468
EOF
  for field in price qty max; do
    query_down_unselect "$out/$1-$field.pnm" >"$out/$1-$field-read.pnm" || return 1
    mv "$out/$1-$field-read.pnm" "$out/$1-$field.pnm"
  done
}

# query_down_unselect PNM: the picture with the part a selection highlights
# (light text on the selection's blue; the hint's digits stay selected in the
# price field) drawn as unselected text is, dark on light, so that the text
# finder reads it. The rest stays as it is.
query_down_unselect() {
  python3 - "$1" <<'PY'
import sys

data = open(sys.argv[1], "rb").read()
_, w, h, _, px = data.split(maxsplit=4)
w, h = int(w), int(h)


def at(x, y):
    return px[(y * w + x) * 3:(y * w + x) * 3 + 3]


blue = [(x, y) for y in range(h) for x in range(w) if at(x, y)[2] - at(x, y)[0] > 60]
out = bytearray(px[:w * h * 3])
if blue:
    low = min(sum(at(x, y)) / 3 for x, y in blue)
    for y in range(min(y for _, y in blue), max(y for _, y in blue) + 1):
        for x in range(min(x for x, _ in blue), max(x for x, _ in blue) + 1):
            t = max(0.0, min(1.0, (sum(at(x, y)) / 3 - low) / (255 - low)))
            out[(y * w + x) * 3:(y * w + x) * 3 + 3] = bytes([round(255 * (1 - t))] * 3)
sys.stdout.buffer.write(b"P6 %d %d 255\n" % (w, h) + bytes(out))
PY
}

# query_down_text PNM TEXT: TEXT shows in the picture (or begins a longer
# text there).
query_down_text() { "$build/testing/desksession/desk_text_find" "$1" "$2" >/dev/null 2>>"$out/text-find.log"; }

# query_down_price PNM: the price the price field's picture shows, read a
# digit at a time (the contract's prices are 0.0 and three more digits);
# 1 when it shows none.
query_down_price() {
  local text=0.0 d round
  query_down_text "$1" "$text" || return 1
  for round in 1 2 3; do
    for d in 0 1 2 3 4 5 6 7 8 9; do
      if query_down_text "$1" "$text$d"; then
        text=$text$d
        continue 2
      fi
    done
    return 1
  done
  echo "$text"
}

# query_down_figure FUNDS PRICE RATIO: the opening maximum of a lot of
# multiple 10000 at PRICE when RATIO of the premium goes to fees.
query_down_figure() {
  awk -v f="$1" -v p="$2" -v r="$3" 'BEGIN {printf "%d\n", int(f / ((1 + r) * 10000 * p))}'
}

# query_down_setting KEY: a [TRADE] number of the desk's config.ini (0 when
# it is not set).
query_down_setting() {
  local v
  v=$(tr -d '\r' <"$desk/config.ini" | sed -n "s/^$1=//p" | tail -n1)
  echo "${v:-0}"
}

# query_down_judge: the buy panel as the screen shows it now: its price, and
# the quantity and maximum the front's money and the fee rows give at that
# price; 0 when they are right, else 1 with why.
query_down_judge() {
  local price funds max qty cap amount wrong figure what shown
  query_down_grab code-while-query-down || { why="no picture of the main window"; return 1; }
  funds=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  if ! price=$(query_down_price "$out/code-while-query-down-price.pnm"); then
    why="no price for $query_down_code in the buy panel: its quote was not asked for or did not come"
    return 1
  fi
  max=$(query_down_figure "$funds" "$price" 0.00032)
  # The suggestion: the maximum, capped by [TRADE] mrgdsl and by what the
  # fixed amount mrgdje buys.
  cap=$(query_down_setting mrgdsl)
  amount=$(query_down_setting mrgdje)
  qty=$(awk -v n="$max" -v c="$cap" -v a="$amount" -v p="$price" 'BEGIN {
    q = n; if (c > 0 && c < q) q = c
    if (a > 0.125) { b = int(a / (10000 * p)); if (b < q) q = b }
    printf "%d\n", q }')
  wrong="0 no funds
$(query_down_figure "$funds" "$price" 0) no fee rows
$(query_down_figure "$funds" "$price" 0.0003) no trading fee row
$(query_down_figure "$funds" "$price" 0.00002) no investor fee row"
  if ! query_down_text "$out/code-while-query-down-max.pnm" "$max" ||
    ! query_down_text "$out/code-while-query-down-qty.pnm" "$qty"; then
    shown=
    while read -r figure what; do
      query_down_text "$out/code-while-query-down-max.pnm" "$figure" && shown="${shown:+$shown, }$figure ($what)"
    done <<<"$wrong"
    why="at $price with the front's funds $funds the buy panel's maximum is not $max or its quantity not $qty${shown:+; the maximum shows $shown}"
    return 1
  fi
  panel_shows 1 "$query_down_name" || { why="the buy panel does not name $query_down_code ($query_down_name)"; return 1; }
  # Where a wrong row gives the same figure at this price, it was not told
  # apart.
  while read -r figure what; do
    [ "$figure" != "$max" ] || note "code-while-query-down: at $price $what gives $max too: not told apart"
  done <<<"$wrong"
  note "code-while-query-down: $query_down_code at $price, quantity $qty, maximum $max (funds $funds)"
}

step_code_while_query_down() {
  local rc=0 took='' began end
  restart_with_query_fault "stop query" '^query front stopped' "restart query" '^query front listening again' || return 1
  # The refused shareholder query's box comes at the start; closed before a
  # key goes to the panel.
  wait_for 10 eval '(( $(desk_boxes | wc -l) > 0 ))' ||
    note "code-while-query-down: no box seen for the refused shareholder query"
  if ! close_desk_boxes; then
    why="a message box of the desk stayed open"
    exchange_cmd "restart query" '^query front listening again' || true
    return 1
  fi
  x11_focus "$main_win"
  x11_keys F1
  pos_code_field 221 82 "$query_down_code" no-quote
  if ! wait_for 10 panel_shows 1 无此期权; then
    why="the buy panel did not say 无此期权 for $query_down_code with the query front down"
    rc=1
  fi
  x11_keys Tab plus
  shot code-while-query-down
  if ! exchange_cmd "restart query" '^query front listening again'; then
    why="${why:+$why; }the query front did not say it listens again"
    rc=1
  fi
  if ((rc == 0)); then
    began=$(date +%s.%N)
    # What the panel shows is judged at the end of the time given; when its
    # price came is noted.
    end=$(x11_limit 2)
    while ((SECONDS < end)); do
      if [ -z "$took" ] && price_shown 1; then
        took=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
      fi
      x11_nap 0.2
    done
    if query_down_judge; then
      note "code-while-query-down: the price shown ${took:-?} s after the query front listened again"
    else
      why="$((2 * X11_PATIENCE)) s after the query front listened again: $why"
      rc=1
    fi
    shot query-back-panel
  fi
  # The panel left empty for the steps after this one, its open/close too.
  x11_focus "$main_win"
  click_buy_code
  x11_keys BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
  x11_keys Tab BackSpace BackSpace
  shot code-while-query-down-after
  return "$rc"
}

scenario code-while-query-down step_code_while_query_down
