# Sourced first by a command that takes no options, with its arguments:
#   . "$(dirname "$0")/lib/no-options.sh" "$@"
# --help prints the command's header (its comment down to "set -e") and
# ends it with 0; any other argument is refused, with that text and status
# 2. Either way before the command has installed, built or changed anything.
if (($#)); then
  case $1 in
    -h | --help)
      sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    -*) echo "$(basename "$0" .sh): unknown option $1: it takes none" >&2 ;;
    *) echo "$(basename "$0" .sh): unexpected argument $1: it takes none" >&2 ;;
  esac
  sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
