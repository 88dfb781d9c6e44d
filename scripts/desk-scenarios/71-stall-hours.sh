# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# Quotes stop over the lunch break and the night, so pane 6 calls a stall
# (no quote for 6 s) 行情通讯异常 only in trading hours; a lost link it calls
# so at any hour:
#
# md-stall-hours: the desk started again with its clock at 12:00 (its TZ):
#                 the market-data front paused (connected, heartbeats going,
#                 no quotes) for 20 s leaves pane 6 at 行情通讯正常, and the
#                 front stopped by name then shows 行情通讯异常. The desk
#                 started again at 10:00: the same pause shows 行情通讯异常
#                 (the step is not blind to a stall). The desk ends on the
#                 machine's own clock.
#
# Judged from pane 6's texts (lines "[状态栏6]" of the activity log, whose
# stamps show the desk's clock). Uses mlog_mark and pane_texts of
# 67-refusal-reasons.sh, exchange_cmd, close_link_boxes and md_back of
# 68-f2-quotes-stalled.sh, pane6_back of 70-market-data-pane.sh.

# desk_tz HH:MM:SS: a TZ under which the local time is now HH:MM:SS of
# today (the offset from UTC stays within 12 hours, so the date stays).
desk_tz() {
  local now target off sign=+
  now=$(($(date -u +%s) % 86400))
  target=$((10#${1:0:2} * 3600 + 10#${1:3:2} * 60 + 10#${1:6:2}))
  off=$((now - target))
  if ((off < 0)); then
    sign=-
    off=$((-off))
  fi
  printf 'ORV%s%d:%02d:%02d' "$sign" $((off / 3600)) $((off % 3600 / 60)) $((off % 60))
}

# desk_at [HH:MM:SS]: the desk started again with its clock at that time
# (none: the machine's own clock), logged in, and 10000001's quote asked for
# in the buy panel, so that the desk holds a subscription that a pause can
# stall.
desk_at() {
  stop_desk
  if [ -n "${1:-}" ]; then
    TZ=$(desk_tz "$1") start_desk || return 1
  else
    start_desk || return 1
  fi
  step_login || return 1
  x11_focus "$main_win"
  x11_keys F1
  enter_code 1 10000001 || { why="no price for 10000001 after the desk started again"; return 1; }
}

# desk_hour: the hour of the activity log's last stamp (the desk's clock).
desk_hour() { tail -n 1 "$desk/log/mlog.txt" | cut -c10-11; }

step_md_stall_hours() {
  local mark rc=0
  desk_at 12:00:00 || return 1
  [ "$(desk_hour)" = 12 ] || { why="the desk's clock is not at 12:00 ($(tail -n1 "$desk/log/mlog.txt" | cut -c1-17))"; rc=1; }
  if ((rc == 0)); then
    # Silent but connected for over three times the stall's 6 s.
    mark=$(mlog_mark)
    exchange_cmd "pause md" '^md front paused' || { why="the market-data front did not pause"; rc=1; }
    sleep 20
    shot md-stall-lunch
    if pane_texts 6 "$mark" | grep -q 异常; then
      why="at 12:00 pane 6 said 行情通讯异常 while the link was up and quotes paused ($(pane_texts 6 "$mark" | paste -sd '|'))"
      rc=1
    fi
    # A lost link counts at any hour.
    mark=$(mlog_mark)
    exchange_cmd "stop md" '^md front stopped' || { why="${why:+$why; }the market-data front did not stop"; rc=1; }
    if ! wait_for 15 eval 'pane_texts 6 "$mark" | grep -q 行情通讯异常'; then
      why="${why:+$why; }at 12:00 pane 6 never said 行情通讯异常 with the market-data front stopped"
      rc=1
    fi
    shot md-lost-lunch
    close_link_boxes || true
    md_back "$mark"
    exchange_cmd "resume md" '^md front quoting again' || note "the market-data front did not say it quotes again"
  fi
  note "md-stall-hours: at 12:00 pane 6 showed: $(pane_texts 6 "$mark" | paste -sd '|')"

  if ((rc == 0)); then
    # The same silence in trading hours is a stall.
    desk_at 10:00:00 || return 1
    [ "$(desk_hour)" = 10 ] || { why="the desk's clock is not at 10:00"; rc=1; }
  fi
  if ((rc == 0)); then
    mark=$(mlog_mark)
    exchange_cmd "pause md" '^md front paused' || { why="the market-data front did not pause"; rc=1; }
    if ! wait_for 20 eval 'pane_texts 6 "$mark" | grep -q 行情通讯异常'; then
      why="at 10:00 pane 6 kept saying 行情通讯正常 for 20 s of paused quotes"
      rc=1
    fi
    shot md-stall-trading
    exchange_cmd "resume md" '^md front quoting again' || note "the market-data front did not say it quotes again"
    wait_for 20 eval 'pane6_back "$mark"' || note "pane 6 did not come back to 行情通讯正常 after the pause"
    note "md-stall-hours: at 10:00 pane 6 showed: $(pane_texts 6 "$mark" | paste -sd '|')"
  fi
  local why_hours=$why
  desk_at || { why="${why_hours:+$why_hours; }the desk did not start again on the machine's clock: $why"; return 1; }
  why=$why_hours
  return "$rc"
}

scenario md-stall-hours step_md_stall_hours
