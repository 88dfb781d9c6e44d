# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# The status bar tells the truth about the market-data link:
#
# md-pane-outage: pane 6 says 行情通讯异常 while the market-data front is
#                 down, and 行情通讯正常 only once it is back: stopped by name
#                 (its port refuses), then its process stopped by SIGSTOP,
#                 when the kernel still takes connections but no login is
#                 answered and no quote comes; it must not go back to 正常
#                 until the process runs again.
# link-box-timer: while the box "行情通讯异常" is open, the frame's timer runs
#                 on: the trading front stopped meanwhile shows in pane 5
#                 and brings the spoken alarm (written to the activity
#                 log), and the clock goes on.
#
# Judged from the panes' texts (lines "[状态栏N]" of the activity log), its
# alarm lines and, for the clock, a region of the screen. Uses mlog_mark and
# pane_texts of 67-refusal-reasons.sh, exchange_cmd, close_link_boxes and
# md_back of 68-f2-quotes-stalled.sh.

# md_pid: this run's market-data front (a child of the exchange that runs
# this session, never another run's).
md_pid() { pgrep -P "$PPID" -x mdfront | head -n1; }

# pane6_back MARK: pane 6 said 正常 after it said 异常 (past MARK).
pane6_back() { pane_texts 6 "$1" | sed -n '/异常/,$p' | grep -q 正常; }

step_md_pane_outage() {
  local mark pid rc=0
  # Stopped by name.
  mark=$(mlog_mark)
  exchange_cmd "stop md" '^md front stopped' || { why="the market-data front did not stop"; return 1; }
  wait_for 15 eval 'pane_texts 6 "$mark" | grep -q 行情通讯异常' ||
    { why="pane 6 never said 行情通讯异常 with the market-data front stopped by name"; md_back "$mark"; return 1; }
  sleep 8
  pane6_back "$mark" && { why="pane 6 said 行情通讯正常 while the front was stopped by name"; rc=1; }
  close_link_boxes || true
  md_back "$mark"
  ((rc == 0)) || return 1
  pane6_back "$mark" || { why="pane 6 did not come back to 行情通讯正常 after the restart"; return 1; }

  # The process stopped: connections are still taken, nothing is answered.
  pid=$(md_pid)
  [ -n "$pid" ] || { why="no market-data front process of this run"; return 1; }
  # Quotes flow again: the buy panel's code has its price.
  wait_price 1 || note "no price in the buy panel after the market-data front came back"
  mark=$(mlog_mark)
  kill -STOP "$pid"
  if ! wait_for 30 eval 'pane_texts 6 "$mark" | grep -q 行情通讯异常'; then
    why="pane 6 kept saying 行情通讯正常 for 30 s with the market-data front's process stopped"
    rc=1
  else
    # Long enough for the library to give the connection up and take a new
    # one from the kernel, more than once.
    sleep 20
    if pane6_back "$mark"; then
      why="pane 6 went back to 行情通讯正常 while the front's process was stopped ($(pane_texts 6 "$mark" | paste -sd '|'))"
      rc=1
    fi
  fi
  note "md-pane-outage: pane 6 while the process was stopped: $(pane_texts 6 "$mark" | paste -sd '|')"
  shot md-process-stopped
  kill -CONT "$pid"
  wait_for 40 eval 'pane6_back "$mark"' || { why="${why:+$why; }pane 6 did not come back after the process ran again"; rc=1; }
  close_link_boxes || true
  return "$rc"
}

step_link_box_timer() {
  local mark box logins rc=0
  mark=$(mlog_mark)
  exchange_cmd "stop md" '^md front stopped' || { why="the market-data front did not stop"; return 1; }
  box=$(x11_wait_window '^qjOVA$' 15) || { why="no box for the market-data outage"; md_back "$mark"; return 1; }
  shot link-box-open
  # The box stays open; the trading front goes down meanwhile.
  logins=$(count "$ex/fronts.log" "login account=$account ok")
  echo "stop trading" >"$OFFLINE_FRONTS_IN"
  region_grab "$out/box-clock-1.pnm" "$main_win" 90 96 100 100 100 || true
  if ! wait_for 15 eval 'pane_texts 5 "$mark" | grep -q 交易通讯异常'; then
    why="pane 5 did not say 交易通讯异常 while the market-data box was open"
    rc=1
  fi
  if ! wait_for 10 eval 'tail -n +$((mark + 1)) "$desk/log/mlog.txt" | iconv -c -f GBK -t UTF-8 | grep -q 交易中断'; then
    why="${why:+$why; }no alarm for the trading outage while the market-data box was open"
    rc=1
  fi
  sleep 1.5
  region_grab "$out/box-clock-2.pnm" "$main_win" 90 96 100 100 100 || true
  if region_same "$out/box-clock-1.pnm" "$out/box-clock-2.pnm"; then
    why="${why:+$why; }the clock stood still while the market-data box was open"
    rc=1
  fi
  x11_visible "$box" || { why="${why:+$why; }the box did not stay open"; rc=1; }
  shot link-box-timer
  echo "restart trading" >"$OFFLINE_FRONTS_IN"
  wait_for 30 eval '(( $(count "$ex/fronts.log" "login account=$account ok") > logins ))' ||
    note "the desk did not log in again after the trading front came back"
  close_link_boxes || true
  md_back "$mark"
  return "$rc"
}

scenario md-pane-outage step_md_pane_outage
scenario link-box-timer step_link_box_timer
