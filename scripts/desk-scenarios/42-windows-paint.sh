# Every window paints on a bare X server, as the screen shows it: the quote
# panel (light texts on black), the fund transfer dialog and a message box
# (the lock's "密码不正确!"), each over the desk's other windows.

step_windows_paint() {
  local win lit funds
  x11_focus "$main_win"
  x11_keys F9
  win=$(x11_wait_window '^行情面板$' 10) || { why="no quote panel after F9"; return 1; }
  sleep 1
  region_grab "$out/paint-quote.pnm" "$win" 0 0 1 1 1 || { why="no picture of the quote panel"; return 1; }
  lit=$(region_lit "$out/paint-quote.pnm")
  shot paint-quote
  x11_focus "$win"
  x11_keys Escape
  x11_wait_gone "$win" 5 || true
  ((lit >= 1)) || { why="the quote panel is black on the screen"; return 1; }

  x11_focus "$main_win"
  x11_keys F7
  funds=$(x11_wait_window '查询资金股份' 10) || { why="no funds dialog after F7"; return 1; }
  sleep 2  # 资金划转 waits for the funds answer
  x11_click_at "$funds" 624 1000 531 560
  win=$(x11_wait_window '^资金划转$' 10) || { why="no transfer dialog after 资金划转"; return 1; }
  sleep 1
  region_grab "$out/paint-transfer.pnm" "$win" 0 0 1 1 1 || { why="no picture of the transfer dialog"; return 1; }
  lit=$(region_lit "$out/paint-transfer.pnm")
  shot paint-transfer
  x11_focus "$win"
  x11_keys Escape
  x11_wait_gone "$win" 5 || true
  x11_focus "$funds"
  x11_keys Escape
  x11_wait_gone "$funds" 5 || xdotool windowmove "$funds" 1100 560
  ((lit >= 50)) || { why="the transfer dialog is black on the screen ($lit% lit)"; return 1; }

  x11_focus "$main_win"
  x11_keys F10
  win=$(x11_wait_window '请输入客户密码解锁' 10) || { why="no lock dialog after F10"; return 1; }
  x11_focus "$win"
  x11_type wrong
  x11_keys Return Return
  local box
  box=$(x11_wait_window '^qjOVA$' 10) || { why="no box for a wrong password"; return 1; }
  sleep 1
  region_grab "$out/paint-box.pnm" "$box" 0 0 1 1 1 || { why="no picture of the box"; return 1; }
  lit=$(region_lit "$out/paint-box.pnm")
  shot paint-box
  x11_focus "$box"
  x11_keys Return
  x11_wait_gone "$box" 5 || { why="the box stayed open"; return 1; }
  x11_focus "$win"
  x11_click_at "$win" 33 100 45 100  # the password field, left of 确定
  x11_keys ctrl+a BackSpace
  x11_type "$password"
  x11_keys Return Return
  x11_wait_gone "$win" 5 || { why="the lock did not end with the password"; return 1; }
  ((lit >= 50)) || { why="the message box is black on the screen ($lit% lit)"; return 1; }
}

scenario windows-paint step_windows_paint
