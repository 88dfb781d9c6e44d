# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# A restart on a new trading day lists nothing of the day before: its orders
# have no trade of the new day to price them (they showed 成交价 0.0000).
# The day before is the desk's own files of this session with their dates
# set back a day, and the desk asks the front for no orders or trades of the
# day ([COMM] WTCX=0, CJCX=0), as a front of a new day would have none.
# Judged from .\cjwt.dat and .\cj.dat: the close after a fill of the new day
# holds that day's records only (a list that took in the day before writes
# its rows back). Uses buy_one, restart_desk and cjwt_numbers of
# 30-trade-list-restart.sh.

# redate FILE RECORD_SIZE OFFSET DAY: the 8-digit date at OFFSET of each
# record of FILE becomes DAY.
redate() {
  local f=$1 size=$2 at=$3 day=$4 n i
  n=$(($(stat -c %s "$f") / size))
  for ((i = 0; i < n; i++)); do
    printf '%s' "$day" | dd of="$f" bs=1 seek=$((i * size + at)) conv=notrunc 2>/dev/null
  done
}

# record_days FILE RECORD_SIZE OFFSET: the date at OFFSET of each record.
record_days() {
  local f=$1 size=$2 at=$3 n i
  [ -s "$f" ] || return 0
  n=$(($(stat -c %s "$f") / size))
  for ((i = 0; i < n; i++)); do
    dd if="$f" bs=1 skip=$((i * size + at)) count=8 2>/dev/null
    echo
  done
}

# order_queries ON: [COMM] WTCX and CJCX, the order and trade queries at login.
order_queries() {
  sed -i "s/^\(WTCX\|CJCX\)=[01]\r\$/\1=$1\r/" "$desk/config.ini"
}

step_new_trading_day() {
  local yesterday fills days
  yesterday=$(date -d "$day -1 day" +%Y%m%d)
  fills=$(count "$cj_log" 10000001)
  buy_one 10000001 || { why="the order of the day before was not sent"; return 1; }
  wait_for 10 eval '(( $(count "$cj_log" 10000001) > fills ))' || { why="the order of the day before did not fill"; return 1; }
  sleep 1
  stop_desk
  [ -s "$desk/cjwt.dat" ] && [ -s "$desk/cj.dat" ] || { why="the close wrote no cjwt.dat or cj.dat"; return 1; }
  redate "$desk/cjwt.dat" 856 0 "$yesterday"
  redate "$desk/cj.dat" 120 108 "$yesterday"
  note "the day before ($yesterday): $(($(stat -c %s "$desk/cjwt.dat") / 856)) orders, $(($(stat -c %s "$desk/cj.dat") / 120)) trades"
  order_queries 0

  start_desk && step_login || { why="start on the new day: $why"; order_queries 1; return 1; }
  sleep 1
  shot new-trading-day
  fills=$(count "$cj_log" 10000001)
  buy_one 10000001 || { why="the order of the new day was not sent"; order_queries 1; return 1; }
  wait_for 10 eval '(( $(count "$cj_log" 10000001) > fills ))' || { why="the order of the new day did not fill"; order_queries 1; return 1; }
  sleep 1
  shot new-trading-day-fill
  order_queries 1
  restart_desk || { why="restart: $why"; return 1; }
  mapfile -t days < <(record_days "$desk/cjwt.dat" 856 0)
  note "cjwt.dat after the fill of the new day: ${days[*]} ($(cjwt_numbers | xargs))"
  ((${#days[@]} >= 1)) || { why="the close wrote no order of the new day"; return 1; }
  [[ " ${days[*]} " != *" $yesterday "* ]] || { why="cjwt.dat holds orders of the day before: ${days[*]}"; return 1; }
  mapfile -t days < <(record_days "$desk/cj.dat" 120 108)
  [[ " ${days[*]} " != *" $yesterday "* ]] || { why="cj.dat holds trades of the day before: ${days[*]}"; return 1; }
}

scenario new-trading-day step_new_trading_day
