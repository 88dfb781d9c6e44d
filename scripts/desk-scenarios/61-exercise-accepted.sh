# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# An exercise the exchange accepted ('4', 交易所已接收) reads as accepted:
# it waits in 撤单委托 (list 1018), where it can be withdrawn, and does not
# come into 成交信息 (list 1017) as a cancelled order. Two exercises go in
# through a batch basket; the cancel-newest key (F3 in a code field)
# withdraws the newer one, which then ends in 成交信息 as withdrawn. Judged
# from the order write-back (the status texts), the trading front's log (the
# withdrawal) and the screen: 成交信息 stays as it was while the exercises
# are accepted, and changes once one is withdrawn.

# exercise_line SEQ: the order write-back's line of a basket line, as text.
exercise_line() { iconv -f GBK -t UTF-8 "$wt_log" 2>/dev/null | grep "^$1,.*,A," | tail -n1; }

# trade_list_grab FILE: 成交信息 as the screen shows it.
trade_list_grab() { region_grab "$1" "$main_win" 26 56 96 96 100; }

step_exercise_accepted() {
  local batch file before shown accepted withdrawn
  shown=$out/trade-list-before-exercises.pnm
  accepted=$out/trade-list-exercises-accepted.pnm
  withdrawn=$out/trade-list-exercise-withdrawn.pnm
  open_basket || return 1
  xdotool windowmove "$batch" 1000 620  # the lists stay in sight
  sleep 0.5
  trade_list_grab "$shown" || { why="成交信息 could not be grabbed from the screen"; return 1; }
  before=$(count "$ex/fronts.log" '(ReqInputExerciseAction)')
  printf '%s\r\n' "6101,$account,1,10000001,A,1,0,0,1,0,#" "6102,$account,1,10000001,A,1,0,0,1,0,#" >>"$file"
  wait_for 10 eval 'exercise_line 6101 | grep -q 交易所已接收 && exercise_line 6102 | grep -q 交易所已接收' ||
    { why="the two exercises were not reported accepted (交易所已接收)"; return 1; }
  sleep 1
  shot exercises-accepted
  trade_list_grab "$accepted" || { why="成交信息 could not be grabbed from the screen"; return 1; }
  region_same "$shown" "$accepted" || { why="the accepted exercises came into 成交信息 (see ${shots[-1]})"; return 1; }
  # The newest order 撤单委托 shows is the second exercise.
  x11_focus "$main_win"
  click_buy_code
  x11_keys F3
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputExerciseAction)") > before ))' ||
    { why="F3 withdrew no exercise: the accepted exercises are not in 撤单委托"; return 1; }
  wait_for 10 eval 'exercise_line 6102 | grep -q 行权已撤销' || { why="the second exercise was not withdrawn"; return 1; }
  exercise_line 6101 | grep -q 交易所已接收 || { why="the first exercise changed: $(exercise_line 6101)"; return 1; }
  sleep 1
  trade_list_grab "$withdrawn" || { why="成交信息 could not be grabbed from the screen"; return 1; }
  finish_basket
  shot exercise-withdrawn
  ! region_same "$shown" "$withdrawn" || { why="the withdrawn exercise did not come into 成交信息"; return 1; }
}

scenario exercise-accepted step_exercise_accepted
