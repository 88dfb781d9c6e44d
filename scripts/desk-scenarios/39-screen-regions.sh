# Helpers for scenarios judged from what the screen shows (no steps here).

# region_grab FILE WINDOW X0 Y0 X1 Y1 DEN: the part of a window between
# X0/DEN..X1/DEN of its width and Y0/DEN..Y1/DEN of its height, as the screen
# shows it, to FILE as PNM.
region_grab() {
  local file=$1 win=$2 x0=$3 y0=$4 x1=$5 y1=$6 den=$7 rc=0
  x11_geometry "$win" && x11_screen_size &&
    x11_screen_rect_pnm $((X11_X + X11_W * x0 / den)) $((X11_Y + X11_H * y0 / den)) \
      $((X11_W * (x1 - x0) / den)) $((X11_H * (y1 - y0) / den)) >"$file" || rc=1
  [ -s "$file" ] && return "$rc"
  return 1
}

# region_lit FILE: the share, in percent, of a region's pixels that are not
# black (a window that was not painted shows none).
region_lit() {
  ppmhist -noheader "$1" 2>/dev/null |
    awk '{ n += $5; if ($1 + $2 + $3 > 48) lit += $5 } END { print (n ? int(100 * lit / n) : 0) }'
}

# region_same A B: the two regions show the same pixels.
region_same() { cmp -s "$1" "$2"; }
