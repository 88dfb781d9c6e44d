# A fund transfer the trading system refuses closes its dialog with a
# message that shows the refusal; Ctrl+A in the amount selects it, so the
# amount typed next replaces it. The amount is more than the account holds:
# the trading front refuses it, and the desk must say so on the screen.

step_transfer_refusal() {
  local win box before_req funds_before funds_after
  funds_dialog || { why="no funds dialog (查询资金股份) after F7"; return 1; }
  before_req=$(count "$ex/fronts.log" '(ReqInputTransferFund)')
  funds_before=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  xdotool mousemove 0 0
  x11_click_at "$funds_win" 624 1000 531 560
  win=$(x11_wait_window '^资金划转$' 10) || { why="no fund transfer dialog (资金划转) after its button"; return 1; }
  x11_focus "$win"
  # A first amount, then Ctrl+A and the amount meant: it must replace the first.
  x11_type 1.5
  x11_keys ctrl+a
  x11_type 99999999
  shot transfer-refusal-dialog
  x11_keys Return Return
  wait_for 10 eval '(( $(count "$ex/fronts.log" "(ReqInputTransferFund)") > before_req ))' ||
    { why="the trading front got no transfer"; return 1; }
  box=$(x11_wait_window '^qjDesk$' 10) || {
    funds_after=$(front_funds)
    why="the refused transfer showed no message (the front's funds $funds_before -> $funds_after)"
    return 1
  }
  shot transfer-refusal-message
  x11_visible "$win" && { why="the transfer dialog stayed open after the refusal"; return 1; }
  x11_focus "$box"
  x11_keys Return
  x11_wait_gone "$box" 3 || true
  funds_after=$(front_funds) || { why="the trading front did not tell its funds"; return 1; }
  [ "$funds_after" = "$funds_before" ] || { why="the front's funds moved from $funds_before to $funds_after"; return 1; }
  close_funds
}

scenario transfer-refusal step_transfer_refusal
