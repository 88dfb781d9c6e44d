# The quote panel (F9) follows the market data while it is open: after
# 切换证券 to a contract of the offline exchange, whose front moves the price
# and the volume twice a second, what the panel shows below its code row
# (time, levels, last price, ticks) changes from one look to the next.

# quote_panel_on CODE: the quote panel opened (F9) and switched to CODE;
# prints its window. 1 when no panel opens.
quote_panel_on() {
  local win
  x11_focus "$main_win"
  x11_keys F9
  win=$(x11_wait_window '^行情面板$' 10) || return 1
  x11_focus "$win"
  # The code field, at the panel's top left; Enter presses 切换证券.
  x11_click_at "$win" 1 9 1 19
  x11_keys ctrl+a BackSpace
  x11_type "$1"
  x11_keys Return
  echo "$win"
}

step_quote_panel_follows() {
  local win
  win=$(quote_panel_on 10000003) || { why="no quote panel after F9"; return 1; }
  sleep 1.5
  region_grab "$out/quote-panel-1.pnm" "$win" 0 1 8 8 8 || { why="no picture of the panel"; return 1; }
  sleep 2.5
  region_grab "$out/quote-panel-2.pnm" "$win" 0 1 8 8 8 || { why="no picture of the panel"; return 1; }
  shot quote-panel-follows
  x11_focus "$win"
  x11_keys Escape
  x11_wait_gone "$win" 5 || note "Esc did not close the quote panel"
  if region_same "$out/quote-panel-1.pnm" "$out/quote-panel-2.pnm"; then
    why="the quote panel showed the same for 2.5 s while the front moved the price every 0.5 s"
    return 1
  fi
  note "the quote panel changed between two looks 2.5 s apart"
}

scenario quote-panel-follows step_quote_panel_follows
