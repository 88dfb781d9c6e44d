# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# lock-outage-box: a box that opens while the screen is locked ends neither
# the lock nor the desk. F10 locks the desk; the trading front is stopped by
# name and the frame's outage box (交易通讯异常) comes over the lock; OK on
# it. The front starts again: the desk, still running, tells the link is
# back in its status bar (the activity log's "[状态栏5]" lines) and is still
# locked (the lock dialog up, the main window hidden); the password unlocks
# it and the main window comes back. Judged from the window states and the
# activity log (no "程序退出" line).
# lock-stop-signal: a stop signal still ends the locked desk in its orderly
# way (the activity log's "程序退出" line, the process gone); the desk is
# started again for the steps after it. Uses mlog_mark and pane_texts of
# 67-refusal-reasons.sh, exchange_cmd of 68-f2-quotes-stalled.sh,
# restart_desk of 30-trade-list-restart.sh.

# desk_ended MARK: the activity log tells the desk's exit after line MARK.
desk_ended() { tail -n +$(($1 + 1)) "$desk/log/mlog.txt" 2>/dev/null | iconv -c -f GBK -t UTF-8 | grep -q '程序退出'; }
# desk_gone: the desk's process has ended (gone, or a zombie not yet waited for).
desk_gone() { ! ps -o stat= -p "$desk_pid" 2>/dev/null | grep -qv Z; }

step_lock_outage_box() {
  local mark lock box ok_mark rc=0
  mark=$(mlog_mark)
  x11_focus "$main_win"
  x11_keys F10
  lock=$(x11_wait_window '请输入客户密码解锁' 10) || { why="no lock dialog after F10"; return 1; }
  exchange_cmd "stop trading" '^trading front stopped' || { why="the trading front did not stop"; return 1; }
  box=$(x11_wait_window '^qjOVA$' 15) || { why="no outage box over the lock after the trading front stopped"; rc=1; }
  if ((rc == 0)); then
    shot lock-outage-box
    ok_mark=$(mlog_mark)
    x11_focus "$box"
    x11_keys Return
    x11_wait_gone "$box" 5 || { why="OK did not close the outage box"; rc=1; }
  fi
  exchange_cmd "restart trading" '^trading front listening again' ||
    note "the trading front did not say it listens again"
  if ((rc == 0)); then
    # The desk goes on after OK: it sees the link come back (or it ended).
    wait_for 30 eval 'pane_texts 5 "$ok_mark" | grep -q 交易通讯正常 || desk_ended "$mark"' || true
    if ! pane_texts 5 "$ok_mark" | grep -q 交易通讯正常; then
      why="after OK on the outage box the desk never told the trading link was back"
      rc=1
    elif ! x11_visible "$lock" || x11_visible "$main_win"; then
      why="after OK on the outage box the desk is no longer locked"
      rc=1
    fi
  fi
  if x11_visible "$lock"; then
    x11_focus "$lock"
    x11_type "$password"
    x11_keys Return Return
    x11_wait_gone "$lock" 5 || { why="${why:+$why; }the lock did not end with the password"; rc=1; }
    wait_for 5 x11_visible "$main_win" || { why="${why:+$why; }the desk did not come back after the unlock"; rc=1; }
  fi
  if desk_ended "$mark" || desk_gone; then
    why="the desk ended${why:+ ($why)}"
    rc=1
    # Started again for the scenarios after this one.
    restart_desk || note "the desk did not start again"
  fi
  shot lock-outage-unlocked
  return "$rc"
}

step_lock_stop_signal() {
  local mark rc=0
  mark=$(mlog_mark)
  x11_focus "$main_win"
  x11_keys F10
  x11_wait_window '请输入客户密码解锁' 10 >/dev/null || { why="no lock dialog after F10"; return 1; }
  kill -TERM "$desk_pid"
  if ! wait_for 15 eval 'desk_ended "$mark"'; then
    why="a stop signal did not end the locked desk"
    rc=1
  elif ! wait_for 10 desk_gone; then
    why="the locked desk logged its exit after a stop signal but kept running"
    rc=1
  fi
  restart_desk || { why="${why:+$why; }the desk did not start again"; rc=1; }
  return "$rc"
}

scenario lock-outage-box step_lock_outage_box
scenario lock-stop-signal step_lock_stop_signal
