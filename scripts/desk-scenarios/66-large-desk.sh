# The desk at 1900x1050: the rows of list 1018 (撤单委托) grow with the larger
# font, so their texts keep clear of the row lines; the refused-key tip over
# the price field is painted on the screen; and the activity log holds no NUL
# byte (the shareholder answer's unset one-character fields).

# row_bands FILE: for each whole band between two row lines of a list strip
# (a region of rows only, no header), "TOP BOTTOM" when its text comes within
# three pixels of either line, one a line; nothing when every text is clear.
row_bands() {
  ppmtopgm "$1" 2>/dev/null | pnmtoplainpnm 2>/dev/null | awk '
    NR == 2 { w = $1; h = $2; next }
    NR <= 3 { next }
    { for (i = 1; i <= NF; i++) px[n++] = $i }
    END {
      for (y = 0; y < h; y++) {
        dark = 0; grey = 0
        for (x = 0; x < w; x++) { v = px[y * w + x]; if (v < 128) dark++; else if (v < 240) grey++ }
        text[y] = dark > 0
        line[y] = grey + dark > 0.9 * w && dark < 0.5 * w
      }
      top = -1
      for (y = 0; y < h; y++) {
        if (!line[y]) continue
        if (top >= 0 && y - top > 6 && (text[top + 1] || text[top + 2] || text[top + 3] || text[y - 3] || text[y - 2] || text[y - 1]))
          print top, y
        top = y
      }
    }'
}

step_large_desk() {
  local nul strip bad tip lit
  x11_focus "$main_win"
  xdotool windowsize "$main_win" 1900 1050
  sleep 1
  # Rows to look at: three orders that rest (10000002).
  rest_orders 3 || { why="the orders were not sent"; return 1; }
  sleep 1
  strip=$out/large-rows.pnm
  region_grab "$strip" "$main_win" 33 12 42 47 100 || { why="no picture of list 1018"; return 1; }
  shot large-desk
  bad=$(row_bands "$strip")
  # Refused keys: after an order, F1 puts the focus in the buy panel, where
  # a run of digits ends refused (a full price, the open/close field).
  x11_keys F1
  x11_type 77777777
  tip=$(desk_tips | head -n1)
  if [ -n "$tip" ]; then
    region_grab "$out/large-tip.pnm" "$tip" 0 0 1 1 1 && lit=$(region_lit "$out/large-tip.pnm")
    shot large-tip
  fi
  nul=$(tr -cd '\000' <"$desk/log/mlog.txt" | wc -c)
  # Back to the default size, the orders cancelled, for the steps after this one.
  click_buy_code
  x11_keys slash
  xdotool windowsize "$main_win" 1017 550
  sleep 1
  if [ -n "$bad" ]; then
    why="at 1900x1050 the texts of list 1018 reach their row lines (bands $(tr '\n' ' ' <<<"$bad"))"
  elif [ -z "$tip" ]; then
    why="the refused key showed no tip"
  elif ((${lit:-0} < 50)); then
    why="the refused-key tip is black on the screen (${lit:-0}% lit)"
  elif ((nul > 0)); then
    why=".\\log\\mlog.txt holds $nul NUL bytes"
  fi
  [ -z "$why" ]
}

scenario large-desk step_large_desk
