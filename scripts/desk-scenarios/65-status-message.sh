# A message in the status bar's pane 4 (其他信息) stays in its pane: a
# message longer than the pane is cut there, and the frame, its font and the
# connection states beside it stay as they were. The message is a refusal of
# the trading system: a buy-close of 10000004, which the account does not
# hold short (数量不足); its whole line is in the activity log. Judged from
# the screen while the message shows (until the trading day comes back on a
# fifth second): the window keeps its size and the region of the connection
# states stays the same.

# status_regions SUFFIX: pane 4 and panes 5 and 6 as the screen shows them.
status_regions() {
  region_grab "$out/status-pane4-$1.pnm" "$main_win" 55 96 66 100 100 &&
    region_grab "$out/status-links-$1.pnm" "$main_win" 69 96 93 100 100
}

step_status_message() {
  local w h mark i shown= moved=
  x11_focus "$main_win"
  x11_geometry "$main_win"
  w=$X11_W h=$X11_H
  status_regions before || { why="no picture of the status bar"; return 1; }
  shot status-message-before
  mark=$(count "$desk/log/mlog.txt" 'ZORVI')
  click_buy_code
  # A first quote of this code comes from the front and writes the price.
  enter_code 1 10000004 || { why="no price for 10000004 in the buy panel: its quote did not come"; return 1; }
  x11_keys Tab minus Tab Tab
  x11_type 1
  x11_keys Return
  for i in $(seq 10); do
    status_regions now || { why="no picture of the status bar"; return 1; }
    if [ -z "$moved" ]; then
      x11_geometry "$main_win"
      if [ "${X11_W}x$X11_H" != "${w}x$h" ]; then
        moved="the window went from ${w}x$h to ${X11_W}x$X11_H"
      elif ! region_same "$out/status-links-before.pnm" "$out/status-links-now.pnm"; then
        moved="the connection states moved or changed"
      fi
      # Pictured at once: the trading day may come back within a second.
      [ -z "$moved" ] || { x11_shot "$out/status-message-moved.png" && shots+=("$out/status-message-moved.png"); }
    fi
    if ! region_same "$out/status-pane4-before.pnm" "$out/status-pane4-now.pnm" && [ -z "$shown" ]; then
      shown=1
      x11_shot "$out/status-message-shown.png" && shots+=("$out/status-message-shown.png")
    fi
  done
  wait_for 5 eval '(( $(count "$desk/log/mlog.txt" ZORVI) > mark ))' ||
    { why="the trading system's refusal is not in the activity log"; return 1; }
  note "logged: $(grep -a ZORVI "$desk/log/mlog.txt" | tail -n1 | iconv -f GBK -t UTF-8 2>/dev/null)"
  if [ -n "$moved" ]; then
    why="$moved while the message showed"
  elif [ -z "$shown" ]; then
    why="pane 4 never showed the message"
  fi
  [ -z "$why" ]
}

scenario status-message step_status_message
