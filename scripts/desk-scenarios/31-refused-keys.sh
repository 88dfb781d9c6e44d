# A key an order-entry field refuses shows the field's rule under the field
# instead of vanishing. After an order, F1 puts the focus in the buy price
# field (the desk's panel selection, from the quantity field); a code typed
# there is partly taken as price digits and then refused, and the refusal
# must be visible: a tip window of the desk opens under the field.

# The small windows (tips) the desk shows, one id a line.
desk_tips() {
  local w h
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [ "$w" = "$main_win" ] && continue
    x11_geometry "$w" || continue
    h=$X11_H
    ((h > 0 && h < 60 && X11_W < 1000)) && echo "$w"
  done
  return 0
}

step_refused_keys() {
  local before after
  buy_one 10000001 || { why="the order of 10000001 was not sent"; return 1; }
  sleep 2  # its report selects the sell panel
  x11_focus "$main_win"
  x11_keys F1
  before=$(desk_tips)
  x11_type 10000003
  after=$(desk_tips)
  shot refused-keys
  [ -n "$after" ] && [ "$after" != "$before" ] ||
    { why="the digits the focused field refused left no sign (no tip window)"; return 1; }
  x11_geometry "$after"
  note "a tip of ${X11_W}x$X11_H at $X11_X,$X11_Y showed the refusal"
}

scenario refused-keys step_refused_keys
