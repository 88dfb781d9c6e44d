# Texts whole at the desk's default size (the frame opens at its smallest):
# the status bar's last pane, the clock, is on the screen and ticks; the
# columns of the trade list fit their cells as the rows come, so laying the
# desk out again (a resize and back, as a lock and unlock under a window
# manager does) leaves the list as it was.

step_status_clock() {
  x11_focus "$main_win"
  x11_geometry "$main_win"
  note "the desk at ${X11_W}x${X11_H}"
  # The right tenth of the status bar: the clock pane.
  region_grab "$out/status-end-1.pnm" "$main_win" 90 96 100 100 100 || { why="no picture of the status bar"; return 1; }
  sleep 1.5
  region_grab "$out/status-end-2.pnm" "$main_win" 90 96 100 100 100 || { why="no picture of the status bar"; return 1; }
  if region_same "$out/status-end-1.pnm" "$out/status-end-2.pnm"; then
    shot status-clock
    why="the right end of the status bar stayed the same for 1.5 s: the clock is not on the screen"
    return 1
  fi
}

step_list_after_relayout() {
  if ! has "$cj_log" 10000001; then
    # A trade for the list (the session's own order when it ran before). The
    # code is typed where a click puts the caret (buy_one of
    # 30-trade-list-restart.sh): F1 on a panel that holds a
    # code goes to its price, as a step before this one may leave it.
    buy_one 10000001 || { why="no order for the list: the buy of 10000001 did not reach the order log"; return 1; }
    step_fill || { why="no trade for the list: $why"; return 1; }
  fi
  x11_focus "$main_win"
  sleep 1
  # List 1017 (成交信息), the lower right of the desk.
  region_grab "$out/trade-list-1.pnm" "$main_win" 27 57 97 93 100 || { why="no picture of the trade list"; return 1; }
  shot trade-list-before
  x11_geometry "$main_win"
  local w=$X11_W h=$X11_H
  xdotool windowsize "$main_win" $((w + 200)) $((h + 100))
  sleep 1
  xdotool windowsize "$main_win" "$w" "$h"
  sleep 1
  x11_focus "$main_win"
  region_grab "$out/trade-list-2.pnm" "$main_win" 27 57 97 93 100 || { why="no picture of the trade list"; return 1; }
  if ! region_same "$out/trade-list-1.pnm" "$out/trade-list-2.pnm"; then
    shot trade-list-after
    why="the trade list looked different after the desk was laid out again (its columns had cut cells)"
    return 1
  fi
}

scenario status-clock step_status_clock
scenario list-after-relayout step_list_after_relayout
