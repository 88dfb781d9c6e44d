# Sourced by the libraries' install tests, which run under set -euo
# pipefail, so that none of their failures is silent: a check that fails
# says which check it was and what it saw (install_fail), and any other
# command that fails is named with its file, line and status by an ERR
# trap, a pipeline killed by a signal too.
#
# Under pipefail a reader that stops early (grep -q, head) can kill a
# writer that has more to write with SIGPIPE, and the pipeline fails
# however the reader answered: bash's printf writes line by line, so
# `printf '%s\n' "$lines" | grep -q` fails whenever the writer is put off
# between two lines. Hand a reader that stops early a here-string, and
# take the first of find's matches with -quit.

# install_checks NAME: turns the trap on for the sourcing script and the
# functions it calls; NAME starts every message.
install_checks() {
  INSTALL_CHECK_NAME=$1
  set -E
  trap 'install_command_failed "$?" "${BASH_SOURCE[0]}" "$LINENO" "$BASH_COMMAND"' ERR
}

# install_command_failed STATUS FILE LINE COMMAND: the ERR trap's words.
install_command_failed() {
  local status=$1 file=$2 line=$3 command=$4 how signal
  how="ends with $status"
  if [ "$status" -gt 128 ] && signal=$(kill -l "$((status - 128))" 2>/dev/null); then
    how+=", as one killed by SIG$signal does"
  fi
  echo "${INSTALL_CHECK_NAME:-install test}: ${file##*/} line $line: \`$command\` $how" >&2
}

# install_fail WORDS...: ends the test with a message saying what failed.
install_fail() {
  echo "${INSTALL_CHECK_NAME:-install test}: $*" >&2
  exit 1
}

# install_need_file PATH: the install put a file at PATH.
install_need_file() {
  [ -f "$1" ] || install_fail "no file $1 after the install"
}

# install_find_first DIR NAME: prints the first path under DIR whose name
# matches the pattern NAME; fails when there is none.
install_find_first() {
  local found
  found=$(find "$1" -name "$2" -print -quit)
  [ -n "$found" ] || install_fail "nothing named $2 under $1"
  printf '%s\n' "$found"
}

# install_check_headers_alone FOLDER: each public header in FOLDER compiles
# alone and strictly, as C++11 (the least the library's target asks for)
# and as C++14, with FOLDER as its only include path: it needs no header of
# the project's insides.
install_check_headers_alone() {
  local folder=$1 header std
  for std in c++11 c++14; do
    for header in "$folder"/*.h; do
      c++ -std="$std" -x c++ -fsyntax-only -Wall -Wextra -Werror -Wpedantic -I"$folder" - \
        <<<"#include \"${header##*/}\"" ||
        install_fail "${header##*/} does not compile alone from $folder as $std (the compiler's words above)"
    done
  done
}

# install_check_include_dirs TARGETS_FILE: the installed CMake target names
# each include folder once, the prefix's include/ among them (for the
# <library/header.h> form).
install_check_include_dirs() {
  local targets=$1 dirs twice
  dirs=$(sed -n 's/^ *INTERFACE_INCLUDE_DIRECTORIES "\(.*\)"$/\1/p' "$targets" | tr ';' '\n')
  twice=$(sort <<<"$dirs" | uniq -d)
  [ -z "$twice" ] || install_fail "${targets##*/} names an include folder twice: $twice"
  # shellcheck disable=SC2016  # the file holds the variable's name
  grep -qx -- '${_IMPORT_PREFIX}/include' <<<"$dirs" ||
    install_fail "${targets##*/} does not name \${_IMPORT_PREFIX}/include among its include folders:" \
      "${dirs:-none}"
}

# install_check_pkg_config LIBRARY LIBDIR HEADER: the library's pkg-config
# file (found through PKG_CONFIG_PATH) finds the installed folders from
# where it lies, whatever the library folder is called (lib,
# lib/x86_64-linux-gnu).
install_check_pkg_config() {
  local library=$1 libdir=$2 header=$3 said
  said=$(pkg-config --variable=libdir "$library")
  [ "$(realpath -m "$said")" = "$(realpath -m "$libdir")" ] ||
    install_fail "pkg-config gives $library's libdir as '$said'; the library lies in $libdir"
  said=$(pkg-config --variable=includedir "$library")
  [ -f "$said/$header" ] ||
    install_fail "pkg-config gives $library's includedir as '$said', which holds no $header"
}
