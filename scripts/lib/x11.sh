# Helpers to drive a program's windows from outside on an X display: a
# virtual display, waiting for windows, keys and clicks, screenshots.
# Sourced by scripts/desk-session.sh; needs scripts/deps/desk-session.txt.
#
# Every wait here polls for what it looks for and ends as soon as it holds.
# Its limit is the one given, times X11_PATIENCE (default 3): the limits are
# written for an idle machine, and a busy one (CI beside other builds) is
# given that much longer before a wait counts as failed; a wait that holds
# costs no more.
X11_PATIENCE=${X11_PATIENCE:-3}

# x11_limit SECONDS: the end, in $SECONDS, of a wait of that limit.
x11_limit() {
  echo $((SECONDS + $1 * X11_PATIENCE))
}

# x11_nap SECONDS: a pause of this shell's own. A poll's pauses and reads
# were most of a session's processes, and on a busy machine a process
# costs more than the check it runs: this is a read that times out on a
# pipe the shell holds both ends of, so nothing ever comes.
X11_NAP_FD=
x11_nap() {
  [ -n "$X11_NAP_FD" ] || exec {X11_NAP_FD}<> <(:)
  read -rt "$1" -u "$X11_NAP_FD" _ || true
}

# x11_start_xvfb LOGDIR: a virtual display of a pinned size and DPI, so that
# screenshots and dialog-unit geometry are the same on every machine. Sets
# DISPLAY, X11_XVFB_PID and X11_SCREEN_FILE (exported: the display's own
# memory as an XWD file, which the screenshots read).
x11_start_xvfb() {
  local logdir=$1 fd_file i
  fd_file=$logdir/xvfb.display
  : >"$fd_file"
  X11_FB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-screen.XXXXXX")
  Xvfb -displayfd 9 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp -noreset -fbdir "$X11_FB_DIR" \
    9>"$fd_file" >"$logdir/xvfb.log" 2>&1 &
  X11_XVFB_PID=$!
  export X11_SCREEN_FILE=$X11_FB_DIR/Xvfb_screen0
  for ((i = 0; i < 100; i++)); do
    if [ -s "$fd_file" ]; then
      export DISPLAY=":$(tr -dc 0-9 <"$fd_file")"
      if xdpyinfo >/dev/null 2>&1; then
        # read here, the size holds for every reading of the screen after
        x11_screen_size || true
        return 0
      fi
    fi
    kill -0 "$X11_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "x11: Xvfb did not start; see $logdir/xvfb.log" >&2
  return 1
}

x11_stop_xvfb() {
  [ -n "${X11_XVFB_PID:-}" ] || return 0
  kill -TERM "$X11_XVFB_PID" 2>/dev/null || true
  wait "$X11_XVFB_PID" 2>/dev/null || true
  X11_XVFB_PID=
  [ -z "${X11_FB_DIR:-}" ] || rm -rf "$X11_FB_DIR"
  X11_FB_DIR=
}

# x11_wait_window REGEX [SECONDS]: prints the id of the first visible window
# whose name matches; 1 when none appears in time.
x11_wait_window() {
  local regex=$1 secs=${2:-10} end id
  end=$(x11_limit "$secs")
  while :; do
    id=$(xdotool search --onlyvisible --name "$regex" 2>/dev/null || true)
    id=${id%%$'\n'*}
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    ((SECONDS < end)) || return 1
    x11_nap 0.2
  done
}

# x11_wait_gone WINDOW [SECONDS]: 0 once the window is no longer visible.
x11_wait_gone() {
  local win=$1 secs=${2:-10} end
  end=$(x11_limit "$secs")
  while x11_visible "$win"; do
    ((SECONDS < end)) || return 1
    x11_nap 0.2
  done
}

x11_visible() {
  local info
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  [[ $info == *"Map State: IsViewable"* ]]
}

# x11_geometry WINDOW|root: sets X11_X X11_Y X11_W X11_H (absolute position,
# size), read by the shell itself from one xwininfo.
x11_geometry() {
  local info line
  if [ "$1" = root ]; then
    info=$(xwininfo -root 2>/dev/null) || return 1
  else
    info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  fi
  X11_X= X11_Y= X11_W= X11_H=
  while IFS= read -r line; do
    case $line in
      *"Absolute upper-left X:"*) X11_X=${line##* } ;;
      *"Absolute upper-left Y:"*) X11_Y=${line##* } ;;
      *"Width:"*) X11_W=${line##* } ;;
      *"Height:"*) X11_H=${line##* } ;;
    esac
  done <<<"$info"
}

# x11_screen_size: sets X11_SW X11_SH, the screen's size, read once per
# display (a screen's size stays what it is while the display runs).
# (A picture is read in a pipe, whose shell's own reading is lost with it:
# the callers read the size first.)
# A window's geometry read before it is kept.
X11_SIZE_OF=
x11_screen_size() {
  [ -z "${X11_SW:-}" ] || [ "$X11_SIZE_OF" != "${DISPLAY:-}" ] || return 0
  local x=${X11_X:-} y=${X11_Y:-} w=${X11_W:-} h=${X11_H:-} rc=0
  if x11_geometry root; then
    X11_SW=$X11_W X11_SH=$X11_H X11_SIZE_OF=${DISPLAY:-}
  else
    rc=1
  fi
  X11_X=$x X11_Y=$y X11_W=$w X11_H=$h
  return "$rc"
}

# x11_focus WINDOW: keyboard focus to the window (there is no window
# manager to activate it).
x11_focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  x11_nap 0.2
}

# x11_click_at WINDOW NUM DEN_X NUM_Y DEN_Y: a left click at a point given as
# fractions of the window's size (dialogs are laid out in dialog units, so a
# control sits at the same fraction whatever the font).
x11_click_at() {
  local win=$1 fx=$2 dx=$3 fy=$4 dy=$5 x y at
  x11_geometry "$win" || return 1
  x=$((X11_X + X11_W * fx / dx))
  y=$((X11_Y + X11_H * fy / dy))
  # A synced move to where the pointer already is waits for a motion that
  # never comes: then the click goes where it is.
  at=$(xdotool getmouselocation 2>/dev/null | awk '{print $1, $2}')
  if [ "$at" = "x:$x y:$y" ]; then
    xdotool click 1
  else
    xdotool mousemove --sync "$x" "$y" click 1
  fi
  x11_nap 0.2
}

# x11_keys KEY...: key presses (xdotool names: Return, Tab, F1, ...) to the focus.
x11_keys() {
  xdotool key --delay 60 "$@"
  x11_nap 0.2
}

# x11_type TEXT: types text into the focus.
x11_type() {
  xdotool type --delay 60 -- "$1"
  x11_nap 0.2
}

# x11_screen_pnm [WINDOW]: what the screen shows (or the part of it that a
# window covers, cut to the screen) as PNM on stdout. Read from the display's
# memory: xwd's picture of the root is put together per visual and colormap,
# and a window of the desk over another of its windows (each program's
# windows have their own colormap) comes out black there although it is
# painted; a plain read of one window is right, so xwd stays the fallback on
# a display we did not start. X11_XWD_CUT, when it names the kit's
# desk_xwd_cut, reads the dump in place of xwdtopnm and pnmcut.
x11_screen_pnm() {
  local win=${1:-} sw sh x y w h
  if [ -z "${X11_SCREEN_FILE:-}" ] || [ ! -r "$X11_SCREEN_FILE" ]; then
    if [ -n "$win" ]; then xwd -id "$win" -silent | xwdtopnm 2>/dev/null; else xwd -root -silent | xwdtopnm 2>/dev/null; fi
    return
  fi
  if [ -z "$win" ]; then
    if [ -x "${X11_XWD_CUT:-}" ]; then "$X11_XWD_CUT" "$X11_SCREEN_FILE"; else xwdtopnm "$X11_SCREEN_FILE" 2>/dev/null; fi
    return
  fi
  x11_geometry "$win" || return 1
  x11_screen_size || return 1
  sw=$X11_SW sh=$X11_SH
  x=$((X11_X < 0 ? 0 : X11_X)); y=$((X11_Y < 0 ? 0 : X11_Y))
  w=$((X11_X + X11_W > sw ? sw - x : X11_X + X11_W - x))
  h=$((X11_Y + X11_H > sh ? sh - y : X11_Y + X11_H - y))
  ((w > 0 && h > 0)) || return 1
  x11_screen_rect_pnm "$x" "$y" "$w" "$h"
}

# x11_shot FILE [WINDOW]: the whole screen (or one window) as PNG.
x11_shot() {
  x11_screen_size || true
  x11_screen_pnm "${2:-}" | pnmtopng >"$1" 2>/dev/null
}

# x11_grab_ppm FILE WINDOW: one window as PPM (for programs that read it).
x11_grab_ppm() {
  x11_screen_size || true
  x11_screen_pnm "$2" | ppmtoppm >"$1" 2>/dev/null
}

# x11_region_pnm WINDOW X0 Y0 X1 Y1 DEN: a part of the window (X0/DEN..X1/DEN
# of its width, Y0/DEN..Y1/DEN of its height) as the screen shows it, as PNM
# on stdout.
x11_region_pnm() {
  local win=$1 x0=$2 y0=$3 x1=$4 y1=$5 den=$6
  x11_geometry "$win" || return 1
  x11_screen_size || return 1
  if [ -r "${X11_SCREEN_FILE:-}" ]; then
    x11_screen_rect_pnm $((X11_X + X11_W * x0 / den)) $((X11_Y + X11_H * y0 / den)) \
      $((X11_W * (x1 - x0) / den)) $((X11_H * (y1 - y0) / den))
    return
  fi
  x11_screen_pnm "$win" |
    pnmcut $((X11_W * x0 / den)) $((X11_H * y0 / den)) $((X11_W * (x1 - x0) / den)) $((X11_H * (y1 - y0) / den)) \
      2>/dev/null
}

# x11_screen_rect_pnm X Y W H: the screen's rectangle X,Y W x H as PNM on
# stdout, from the display's dump. The cutter reads only that part of it:
# converting the whole screen for each of a wait's reads was most of a
# session's CPU.
x11_screen_rect_pnm() {
  if [ -x "${X11_XWD_CUT:-}" ] && [ -r "${X11_SCREEN_FILE:-}" ]; then
    "$X11_XWD_CUT" "$X11_SCREEN_FILE" "$@"
  else
    x11_screen_pnm | pnmcut "$@" 2>/dev/null
  fi
}

# x11_ink FILE: how many pixels of a PNM picture are dark, as text is on a
# light field. A text field that shows something has ink; an empty one (a
# caret at most) has next to none.
x11_ink() {
  ppmhist -noheader "$1" 2>/dev/null | awk '$1 + $2 + $3 < 450 { n += $5 } END { print n + 0 }'
}
