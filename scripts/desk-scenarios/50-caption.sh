# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# The main window's caption: the application title, " - ", then the title
# the document sets (the version text followed by Brenvik-Orvanta).

step_caption() {
  local name
  name=$(xdotool getwindowname "$main_win" 2>/dev/null) || { why="the main window has no name"; return 1; }
  note "caption: $name"
  [ "$name" = "qjOVA - V5.2.0 [20230908]Brenvik-Orvanta" ] || { why="the caption reads \"$name\""; return 1; }
}

scenario caption step_caption
