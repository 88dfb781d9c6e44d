# shellcheck shell=bash disable=SC2034,SC2154
# Helpers for scenarios that run a batch basket (no steps here).

# open_basket: the batch dialog by F6 and its 打开篮子, the question answered
# Yes. Sets the caller's $batch (the dialog) and $file (the basket's batch
# file); fails with $why.
open_basket() {
  local q
  x11_focus "$main_win"
  x11_keys F6
  batch=$(x11_wait_window '^导入委托$' 10) || { why="no batch dialog after F6"; return 1; }
  sleep 1
  x11_focus "$batch"
  # From the file's path, two tab stops on: 打开篮子.
  x11_keys Tab Tab Return
  q=$(x11_wait_window '^qjOVA$' 5) || { why="打开篮子 asked nothing"; return 1; }
  x11_focus "$q"
  x11_keys Return
  file=$(find "$desk/log" -maxdepth 1 -iname "plxd_$day.log" | head -n1)
  [ -n "$file" ] || { why="the basket made no batch file"; return 1; }
}

# finish_basket: " 完  成" (the focused button), then the dialog closed.
finish_basket() {
  x11_focus "$batch"
  x11_keys Return
  sleep 0.5
  x11_keys Escape
  x11_wait_gone "$batch" 3 || note "the batch dialog stayed open"
}
