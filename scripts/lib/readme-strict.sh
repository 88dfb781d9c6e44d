# shellcheck shell=bash
# Sourced first by a script made of a README's lines that CI runs: every
# command that ends with a status other than 0 fails the script, and the
# last words on its stderr name it: readme: "COMMAND" failed (STATUS).
# -e alone lets several through: a command on the left of && or || (the
# status is looked at before each command, so the next one, or the end,
# sees it), one in a subshell or in a command substitution whose value an
# argument takes (a subshell notes its failure in a file that the script
# looks at before each command and at its end). A pipeline fails when any
# of its commands does (pipefail). A subshell that ends with a failure is
# named by the command that failed in it, not by the one before it.
# A condition is not a failure: the false condition of an `if` or `elif`
# (whether an `else` follows or not), of `while` or `until`. Bash does not
# tell it apart, the line does: the command that follows stands after
# `else`, `elif` or `do`, the one before in a condition's place. So a README
# line must not fail on purpose otherwise: the left of `||` cannot be told
# from a command that failed, and fails the script too.
set -eET -o pipefail
shopt -s inherit_errexit
readme_mark=$(mktemp "${TMPDIR:-/tmp}/readme-failed.XXXXXX")
# What a subshell that ended with a failure last ran, for the command that
# looks at its status.
readme_note=$(mktemp "${TMPDIR:-/tmp}/readme-ended.XXXXXX")
readme_top=$BASHPID
readme_sub=$BASHPID
readme_last=
readme_last_line=0
readme_said=
readme_source=()
exec {readme_stderr}>&2

# readme_say WHAT: names the first failure, a subshell's when one failed,
# once.
readme_say() {
  [ -z "$readme_said" ] || return 0
  readme_said=1
  if [ -s "$readme_mark" ]; then
    echo "readme: $(head -n1 "$readme_mark")" >&"$readme_stderr"
  else
    echo "readme: $1" >&"$readme_stderr"
  fi
}
# readme_failed STATUS COMMAND [PIPESTATUS]: a subshell notes it and ends;
# the script says it and ends.
readme_failed() {
  local what="\"$2\" failed ($1)"
  # (a pipeline is named by its last command: its statuses tell which failed)
  if [[ ${3:-} == *" "* ]]; then
    what="the pipeline ending in \"$2\" failed (statuses $3)"
  elif [ -s "$readme_note" ]; then
    what=$(head -n1 "$readme_note")
  fi
  if ((BASHPID != readme_top)); then
    [ -s "$readme_mark" ] || printf '%s\n' "$what" >>"$readme_mark"
    exit "$1"
  fi
  readme_say "$what"
  rm -f "$readme_mark" "$readme_note"
  exit "$1"
}
# readme_stands_after COMMAND LINE FILE WORDS: whether COMMAND, on LINE of
# FILE, stands right after one of WORDS (a regex; a `{`, `(` or `!`
# between), a line before when it starts its line.
readme_stands_after() {
  local command=$1 line=$2 file=$3 text word rest head at
  local starts='(^|[[:space:];&|({!])$' opener='[[:space:]{(!]$' keyword="(^|[[:space:];])($4)\$"
  local comment='^(.*[[:space:];]|)#[^"'"'"']*$'
  if ((${#readme_source[@]} == 0)); then
    [ -r "$file" ] && mapfile -t readme_source <"$file" || return 1
  fi
  text=${readme_source[line - 1]:-}
  # The command as the line has it, or its first word.
  word=$command
  [[ $text == *"$word"* ]] || word=${command%%[[:space:]]*}
  [ -n "$word" ] || return 1
  rest=$text
  at=0
  while [[ $rest == *"$word"* ]]; do
    head=${rest%%"$word"*}
    at=$((at + ${#head}))
    head=${text:0:at}
    at=$((at + ${#word}))
    rest=${text:at}
    # (a word of its own: not the end of a longer one)
    [[ $head =~ $starts ]] || continue
    while :; do
      while [[ $head =~ $opener ]]; do head=${head%?}; done
      if [[ $head =~ $comment ]]; then head=${BASH_REMATCH[1]}; continue; fi
      [ -z "$head" ] || break
      # At the line's start: the line before, a comment or empty one skipped.
      ((--line > 0)) || break
      head=${readme_source[line - 1]:-}
    done
    [[ $head =~ $keyword ]] && return 0
  done
  return 1
}
# readme_condition_ended COMMAND LINE FILE: whether the status that COMMAND,
# about to run on LINE of FILE, follows is a false condition's: it stands
# after `else`, `elif` or `do` (of `until`), where only a false condition
# leads, and the command before it in a condition's place.
# (A subshell that ended with a failure: the command before is its last.)
readme_condition_ended() {
  local -a last=("$readme_last_line" "$readme_last")
  [ ! -s "$readme_note" ] || mapfile -t -s 1 last <"$readme_note"
  readme_stands_after "$1" "$2" "$3" 'else|elif|do' &&
    readme_stands_after "${last[1]}" "${last[0]}" "$3" 'if|elif|until|while|&&|\|\||!'
}
# readme_check STATUS PIPESTATUS LINE: before each command, with the
# statuses of the one before and the line of the next.
readme_check() {
  # The traps' own commands are not the README's: those of these functions,
  # and the call of one where a trap's string starts (line 1, the command
  # before still named).
  [[ ${FUNCNAME[1]:-} != readme_* ]] || return 0
  (($3 != 1)) || [[ $BASH_COMMAND != "$readme_last" ]] || return 0
  if ((BASHPID != readme_sub)); then
    # A subshell: at its end, it notes what failed in it.
    readme_sub=$BASHPID
    trap '{ readme_sub_end $?; } 2>/dev/null' EXIT
  fi
  if (($1 != 0)); then
    readme_condition_ended "$BASH_COMMAND" "$3" "${BASH_SOURCE[1]}" || readme_failed "$1" "$readme_last" "$2"
  elif [ -s "$readme_mark" ]; then
    readme_failed 1 "$readme_last"
  fi
  [ ! -s "$readme_note" ] || : >"$readme_note"
  readme_last=$BASH_COMMAND
  readme_last_line=$3
}
readme_sub_end() {
  trap - DEBUG
  (($1 != 0)) || return 0
  [ -s "$readme_note" ] || printf '%s\n' "\"$readme_last\" failed ($1)" "$readme_last_line" "$readme_last" >"$readme_note"
}
readme_end() {
  local status=$1
  ((BASHPID == readme_top)) || return 0
  if ((status == 0)) && [ -s "$readme_mark" ]; then status=1; fi
  ((status == 0)) || readme_say "\"$readme_last\" failed ($status)"
  rm -f "$readme_mark" "$readme_note"
  exit "$status"
}
# The traps' own commands are kept out of an xtrace.
trap '{ readme_check $? "${PIPESTATUS[*]}" "$LINENO"; } 2>/dev/null' DEBUG
trap '{ readme_failed $? "$BASH_COMMAND" "${PIPESTATUS[*]}"; } 2>/dev/null' ERR
trap '{ readme_end $?; } 2>/dev/null' EXIT
