# shellcheck shell=bash disable=SC2016,SC2034,SC2154
# Every basket line the desk refuses gets its result line, with its reason,
# in the error log (the basket's result file): a line for exchange '9'
# (no shareholder account there), a line of nine commas, and a line of no
# form a basket line takes (field 10 neither 0 nor 1). Uses open_basket and
# finish_basket of 38-basket.sh.

# result_line SEQ: the error log's result line of the basket line SEQ, as text.
result_line() {
  find "$desk/log" -maxdepth 1 -iname "err_$day.log" -exec cat {} + 2>/dev/null | iconv -c -f GBK -t UTF-8 |
    tr -d '\r' | grep "^[0-9]\{8\} [0-9:]\{8\},$1,$account," | tail -n1
}

step_basket_results() {
  local batch file seq line missing=''
  local -A want=([7101]=无股东帐户 [7102]=非完整行 [7103]=数据错误)
  open_basket || return 1
  printf '%s\r\n' "7101,$account,9,10000001,0,0,0,0.0416,1,0,#" "7102,$account,1,10000001,0,0,0,0.0416,1,0" \
    "7103,$account,1,10000001,0,0,0,0.0416,1,2,#" >>"$file"
  wait_for 10 eval '[ -n "$(result_line 7101)" ] && [ -n "$(result_line 7102)" ] && [ -n "$(result_line 7103)" ]' || true
  for seq in 7101 7102 7103; do
    line=$(result_line "$seq")
    note "basket line $seq: ${line:-no result line}"
    [[ $line == *",${want[$seq]} " ]] || missing+=" $seq (${want[$seq]})"
  done
  shot basket-results
  finish_basket
  [ -z "$missing" ] || { why="no result line with its reason for basket line$missing"; return 1; }
}

scenario basket-results step_basket_results
