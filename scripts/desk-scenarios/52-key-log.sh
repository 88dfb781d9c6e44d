# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# [COMM] KLog=1, read when the desk starts: every key pressed in a price
# field goes to .\log\key.txt as "Key=<virtual-key code>|".

step_key_log() {
  local file=$desk/log/key.txt before got
  if ! grep -aq '^KLog=1' "$desk/config.ini"; then
    sed -i 's/^\[COMM\]\r$/[COMM]\r\nKLog=1\r/' "$desk/config.ini"
    stop_desk
    start_desk || return 1
    xdotool mousemove 0 0
    step_login || { why="login after the restart: $why"; return 1; }
  fi
  before=$(stat -c %s "$file" 2>/dev/null || echo 0)
  x11_focus "$main_win"
  # The buy code field (a click at its right end), then two tab stops on: the price.
  xdotool mousemove 0 0
  x11_click_at "$main_win" 221 1000 82 1000
  x11_keys Tab Tab
  x11_type 12
  x11_keys BackSpace BackSpace
  sleep 0.5
  got=$(tail -c +$((before + 1)) "$file" 2>/dev/null || true)
  note "key.txt got: $got"
  [ "$got" = "Key=49|Key=50|Key=8|Key=8|" ] || { why="key.txt got \"$got\", not the four keys typed"; return 1; }
}

scenario key-log step_key_log
