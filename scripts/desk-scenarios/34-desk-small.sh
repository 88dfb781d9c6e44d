# Smaller faults a trader meets: the lock hides every desk window (the quote
# panel too); a refused login draws a new captcha; the order export gives the
# money traded (with the contract multiplier) and the activity log names its
# file.

step_lock_hides_all() {
  local panel lock shown=
  x11_focus "$main_win"
  x11_keys F9
  panel=$(x11_wait_window '^行情面板$' 10) || { why="no quote panel after F9"; return 1; }
  x11_focus "$main_win"
  x11_keys F10
  lock=$(x11_wait_window '请输入客户密码解锁' 10) || { why="no lock dialog after F10"; return 1; }
  shot lock-hides-all
  x11_visible "$panel" && shown=1
  # Unlocked in any case: the steps after this one need the desk.
  x11_focus "$lock"
  x11_type "$password"
  x11_keys Return Return
  x11_wait_gone "$lock" 5 || { why="the lock did not end with the password"; return 1; }
  if [ -n "$shown" ]; then
    why="the quote panel stayed on the screen during the lock"
  elif ! wait_for 5 x11_visible "$panel"; then
    why="the quote panel did not come back after the unlock"
  fi
  if x11_visible "$panel"; then
    x11_focus "$panel"
    x11_keys Escape
    x11_wait_gone "$panel" 3 || note "Esc did not close the quote panel"
  fi
  [ -z "$why" ]
}

# captcha_code WINDOW: the code the login dialog shows.
captcha_code() {
  x11_grab_ppm "$out/login-window.ppm" "$1"
  "$build/testing/desksession/desk_captcha_read" "$out/login-window.ppm" 2>>"$out/captcha.log"
}

step_login_captcha() {
  local win first second refused
  stop_desk
  start_desk || return 1
  xdotool mousemove 0 0
  win=$(x11_wait_window 'Brenvik-Orvanta' 20) || { why="no login window after the restart"; return 1; }
  sleep 0.5
  first=$(captcha_code "$win") || { why="the login code could not be read"; return 1; }
  refused=$(count "$ex/fronts.log" 'login account=')
  x11_focus "$win"
  x11_click_at "$win" 130 220 19 130
  x11_keys ctrl+a BackSpace
  x11_type "$account"
  x11_click_at "$win" 130 220 39 130
  x11_keys ctrl+a BackSpace
  x11_type "wrong$password"
  x11_click_at "$win" 100 220 59 130
  x11_keys ctrl+a BackSpace
  x11_type "$first"
  x11_click_at "$win" 45 220 102 130
  wait_for 10 eval '(( $(count "$ex/fronts.log" "login account=") > refused ))' ||
    { why="the trading front saw no login"; return 1; }
  sleep 1
  x11_visible "$win" || { why="a wrong password logged in"; return 1; }
  shot login-refused
  second=$(captcha_code "$win") || { why="the login code could not be read after the refusal"; return 1; }
  note "login code before the refusal $first, after it $second"
  [ "$second" != "$first" ] || { why="the refused login left the same code ($first) to try again"; return 1; }
  # The account stays (emptying it would move the focus on): the right
  # password and the new code log in.
  x11_click_at "$win" 130 220 39 130
  x11_keys ctrl+a BackSpace
  x11_type "$password"
  x11_click_at "$win" 100 220 59 130
  x11_keys ctrl+a BackSpace
  x11_type "$second"
  x11_click_at "$win" 45 220 102 130
  x11_wait_gone "$win" 30 || { why="the login with the new code failed"; return 1; }
  main_win=$(x11_wait_window ']Brenvik-Orvanta' 20) || { why="no main window after the login"; return 1; }
  sleep 1
}

step_order_export() {
  local box csv line avg traded amount
  buy_one 10000001 || { why="the order of 10000001 was not sent"; return 1; }
  wait_for 10 has "$cj_log" 10000001 || { why="the order did not fill"; return 1; }
  sleep 1
  funds_dialog || { why="no funds dialog after F7"; return 1; }
  xdotool mousemove 0 0
  x11_click_at "$funds_win" 869 1000 531 560  # 导出委托
  box=$(x11_wait_window '^qjOVA$' 10) || { why="the export ended without its message"; return 1; }
  x11_focus "$box"
  x11_keys Return
  x11_wait_gone "$box" 3 || true
  close_funds
  csv=$desk/qbwt_$day.csv
  [ -s "$csv" ] || { why="no export file $csv"; return 1; }
  line=$(iconv -f GBK -t UTF-8 "$csv" | grep ',10000001,' | grep '全部成交' | tail -n1)
  [ -n "$line" ] || { why="no filled order of 10000001 in $csv"; return 1; }
  IFS=, read -r _ _ _ _ _ _ _ _ _ avg traded amount _ <<<"$line"
  note "export: 成交均价 $avg, 成交数量 $traded, 成交金额 $amount"
  awk -v a="$avg" -v t="$traded" -v m="$amount" 'BEGIN {d = a * t * 10000 - m; exit !(t > 0 && d < 0.01 && d > -0.01)}' ||
    { why="成交金额 $amount is not the money traded ($avg x $traded x 10000)"; return 1; }
  has "$desk/log/mlog.txt" "qbwt_$day.csv" || { why="the activity log does not name the export file"; return 1; }
}

scenario lock-hides-all step_lock_hides_all
scenario login-captcha step_login_captcha
scenario order-export step_order_export
