# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# Closing the desk (its close box) while a batch basket is open: the desk
# finishes the basket before the trading front goes, writes .\plxd.dat with
# the basket's last counts and ends by itself. Started again, its batch
# dialog lists the basket as it ended.

# plxd_newest: "Mode StartLine LinesDone EndLine ValidCount InvalidCount
# ErrorCode" of the newest 128-byte record of .\plxd.dat.
plxd_newest() {
  local f=$desk/plxd.dat n
  [ -s "$f" ] || return 1
  n=$(($(stat -c %s "$f") / 128))
  od -An -v -t d4 -j $(((n - 1) * 128 + 100)) -N 28 "$f" | xargs
}

step_close_basket() {
  local tool=$build/testing/desksession/desk_close_window batch file err rc skip lines counts want
  [ -x "$tool" ] || { why="no $tool to close the desk with (build the target desk_close_window)"; return 1; }
  open_basket || return 1
  # A basket run on this file before resumes after the lines it did.
  skip=$(grep -ac '^[^,]*\(,[^,]*\)\{10\}' "$file" || true)
  # Two orders (they rest at the exchange) and a line with an unknown price type.
  printf '%s\r\n' "5201,$account,1,10000002,0,0,0,0.0416,1,0,#" "5202,$account,1,10000002,0,0,0,0.0416,1,0,#" \
    "5203,$account,1,10000002,0,0,Z,0.0416,1,0,#" >>"$file"
  wait_for 10 eval 'grep -aq "^5201," "$wt_log" && grep -aq "^5202," "$wt_log"' ||
    { why="the basket's two orders were not reported"; return 1; }
  err=$(find "$desk/log" -maxdepth 1 -iname "err_$day.log" | head -n1)
  wait_for 5 eval '[ -n "$err" ] && grep -aq "5203," "$err"' || { why="no result line for the refused line"; return 1; }
  sleep 1
  shot basket-open

  # The close box, with the basket still open.
  "$tool" "$main_win" || { why="the close could not be asked"; return 1; }
  wait_for 15 eval '! kill -0 "$desk_pid" 2>/dev/null' || { why="the desk did not end within 15 s of its close"; return 1; }
  rc=0
  wait "$desk_pid" || rc=$?
  desk_pid=
  ((rc == 0)) || { why="the desk ended with status $rc"; return 1; }
  counts=$(plxd_newest) || { why="the close wrote no .\\plxd.dat"; return 1; }
  lines=$((skip + 3))
  want="2 $((skip > 0 ? skip : 1)) $lines $lines 2 1 -13"
  note "plxd.dat, newest record (mode, start, done, end, valid, invalid, error): $counts"
  [ "$counts" = "$want" ] || { why="plxd.dat holds \"$counts\", not \"$want\""; return 1; }
  if grep -a '^.\{17\},520[123],' "$err" | iconv -f GBK -t UTF-8 2>/dev/null | grep -q '未登陆'; then
    why="a basket line was refused for want of a login"
    return 1
  fi

  # Started again: the batch dialog lists the basket as it ended.
  start_desk || return 1
  xdotool mousemove 0 0
  step_login || { why="login after the restart: $why"; return 1; }
  x11_focus "$main_win"
  x11_keys F6
  batch=$(x11_wait_window '^导入委托$' 10) || { why="no batch dialog after the restart"; return 1; }
  sleep 1
  shot basket-after-restart
  x11_focus "$batch"
  x11_keys Escape
  x11_wait_gone "$batch" 3 || note "the batch dialog stayed open"
}

scenario close-basket step_close_basket
