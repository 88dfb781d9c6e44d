# shellcheck shell=bash
# Sourced first by a script made of a README's lines that CI runs: every
# command that ends with a status other than 0 fails the script, and the
# last words on its stderr name it: readme: "COMMAND" failed (STATUS).
# -e alone lets several through: a command on the left of && or || (the
# status is looked at before each command, so the next one, or the end,
# sees it), one in a subshell or in a command substitution whose value an
# argument takes (a subshell notes its failure in a file that the script
# looks at before each command and at its end). A pipeline fails when any
# of its commands does (pipefail).
# So a README line must not fail on purpose: a command whose failure is
# expected (the condition of an `if` with an `else`, of `until`, the left
# of `||`) cannot be told from one that failed, and fails the script too.
set -eET -o pipefail
shopt -s inherit_errexit
readme_mark=$(mktemp "${TMPDIR:-/tmp}/readme-failed.XXXXXX")
readme_top=$BASHPID
readme_last=
readme_said=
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
  [[ ${3:-} != *" "* ]] || what="the pipeline ending in \"$2\" failed (statuses $3)"
  if ((BASHPID != readme_top)); then
    [ -s "$readme_mark" ] || printf '%s\n' "$what" >>"$readme_mark"
    exit "$1"
  fi
  readme_say "$what"
  rm -f "$readme_mark"
  exit "$1"
}
# readme_check STATUS PIPESTATUS: before each command, with the statuses of
# the one before.
readme_check() {
  if (($1 != 0)); then
    readme_failed "$1" "$readme_last" "$2"
  elif [ -s "$readme_mark" ]; then
    readme_failed 1 "$readme_last"
  fi
  readme_last=$BASH_COMMAND
}
readme_end() {
  local status=$1
  ((BASHPID == readme_top)) || return 0
  if ((status == 0)) && [ -s "$readme_mark" ]; then status=1; fi
  ((status == 0)) || readme_say "\"$readme_last\" failed ($status)"
  rm -f "$readme_mark"
  exit "$status"
}
# The traps' own commands are kept out of an xtrace.
trap '{ readme_check $? "${PIPESTATUS[*]}"; } 2>/dev/null' DEBUG
trap '{ readme_failed $? "$BASH_COMMAND" "${PIPESTATUS[*]}"; } 2>/dev/null' ERR
trap '{ readme_end $?; } 2>/dev/null' EXIT
