# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# An exercise the exchange accepted ('4', 交易所已接收) reads as accepted:
# it waits in 撤单委托 (list 1018), where it can be withdrawn, and is not in
# 成交信息 (list 1017) as a cancelled order. Two exercises go in through a
# batch basket; the cancel-newest key (F3 in a code field) withdraws the
# newer one, which then ends in 成交信息 as withdrawn. Judged from the order
# write-back (the status texts), the trading front's log (the withdrawal)
# and .\cjwt.dat, which holds the records of 成交信息's rows at the close.

# exercise_line SEQ: the order write-back's line of a basket line, as text.
exercise_line() { iconv -f GBK -t UTF-8 "$wt_log" 2>/dev/null | grep "^$1,.*,A," | tail -n1; }

step_exercise_accepted() {
  local batch q file accepted withdrawn before sys1 sys2 rows
  x11_focus "$main_win"
  x11_keys F6
  batch=$(x11_wait_window '^导入委托$' 10) || { why="no batch dialog after F6"; return 1; }
  sleep 1
  x11_focus "$batch"
  # From the file's path, two tab stops on: 打开篮子; its question answered Yes.
  x11_keys Tab Tab Return
  q=$(x11_wait_window '^qjOVA$' 5) || { why="打开篮子 asked nothing"; return 1; }
  x11_focus "$q"
  x11_keys Return
  xdotool windowmove "$batch" 1000 620  # the lists stay in sight
  file=$(find "$desk/log" -maxdepth 1 -iname "plxd_$day.log" | head -n1)
  [ -n "$file" ] || { why="the basket made no batch file"; return 1; }
  before=$(count "$ex/fronts.log" '(ReqInputExerciseAction)')
  printf '%s\r\n' "6101,$account,1,10000001,A,1,0,0,1,0,#" "6102,$account,1,10000001,A,1,0,0,1,0,#" >>"$file"
  wait_for 10 eval 'exercise_line 6101 | grep -q 交易所已接收 && exercise_line 6102 | grep -q 交易所已接收' ||
    { why="the two exercises were not reported accepted (交易所已接收)"; return 1; }
  sys1=$(exercise_line 6101 | cut -d, -f13)
  sys2=$(exercise_line 6102 | cut -d, -f13)
  sleep 1
  shot exercises-accepted
  # The newest order 撤单委托 shows is the second exercise.
  x11_focus "$main_win"
  click_buy_code
  x11_keys F3
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputExerciseAction)") > before ))' ||
    { why="F3 withdrew no exercise: the accepted exercises are not in 撤单委托"; return 1; }
  wait_for 10 eval 'exercise_line 6102 | grep -q 行权已撤销' || { why="the second exercise was not withdrawn"; return 1; }
  exercise_line 6101 | grep -q 交易所已接收 || { why="the first exercise changed: $(exercise_line 6101)"; return 1; }
  x11_focus "$batch"
  x11_keys Return
  sleep 0.5
  x11_keys Escape
  x11_wait_gone "$batch" 3 || note "the batch dialog stayed open"
  sleep 1
  shot exercise-withdrawn

  # 成交信息's rows at the close: the withdrawn exercise, not the accepted one.
  stop_desk
  rows=$(cjwt_numbers | xargs)
  note "exercises $sys1 (accepted), $sys2 (withdrawn); cjwt.dat: $rows"
  start_desk || return 1
  xdotool mousemove 0 0
  step_login || { why="login after the restart: $why"; return 1; }
  [[ " $rows " != *" $sys1 "* ]] || { why="the accepted exercise $sys1 is in 成交信息"; return 1; }
  [[ " $rows " == *" $sys2 "* ]] || { why="the withdrawn exercise $sys2 is not in 成交信息"; return 1; }
}

scenario exercise-accepted step_exercise_accepted
