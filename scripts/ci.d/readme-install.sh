#!/usr/bin/env bash
# The top README's "Installing the API libraries" as a user runs it: every
# code block of the section in order, as one shell script, read from
# README.md at run time, on a machine where GoogleTest cannot be found (a
# mount namespace hides its headers and CMake package; a probe shows
# find_package(GTest) fails there), into a scratch prefix
# (build/ci-readme/prefix, for /opt/orvanta) that api-examples.sh builds the
# quick starts against. An "apt-get install" line is only simulated (-s): CI
# installs nothing and answers no prompt; its packages must be known. A
# block this step cannot run fails it, named with its line: a fenced block
# that is not shell, or a line that calls apt or apt-get otherwise. The
# blocks are those a CommonMark reader shows as code (scripts/lib/readme-code.py:
# indented by spaces or a tab, fenced, inside a block quote or a list item
# too). Every command of the recipe that fails fails it, named
# (scripts/lib/readme-strict.sh): the left side of && or || too, one of a
# pipe, of a subshell or of a command substitution.
# It runs before the release build, in the release tree, as the README
# says: the build turns the tests on again in the same folder and finds the
# recipe's targets built. Run alone, it leaves that tree with tests off
# until `bash scripts/build.sh release`.
# ci: before-build
# ci: bound 300
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
out=$top/build/ci-readme
prefix=$out/prefix
rm -rf "$out"
mkdir -p "$out"

section="Installing the API libraries"
python3 scripts/lib/readme-code.py README.md "$section" --every >"$out/blocks" || exit 1
mapfile -d '' blocks <"$out/blocks"
refuse() {
  echo "readme-install: README.md \"$section\", block $1 (line $2, $3): $4, which this step cannot run" >&2
  exit 1
}
# One script, so that what a block sets (a variable, a folder) holds for
# the next, as in the user's shell; each block starts with a no-op that
# names it in the trace.
apt_lines=0 configures=0 n=0
shell_fence='^(`{3,}|~{3,}) *(sh|bash|shell)$'
{
echo ". '$top/scripts/lib/readme-strict.sh'"
echo "set -x"
for block in "${blocks[@]}"; do
  n=$((n + 1))
  head=${block%%$'\n'*}
  at=${head%% *}
  kind=${head#* }
  code=${block#*$'\n'}
  [ "$kind" = indented ] || [[ $kind =~ $shell_fence ]] || refuse "$n" "$at" "$kind" "not shell commands"
  echo ": 'block $n (README.md line $at)'"
  while IFS= read -r line; do
    case $line in
      "apt-get install "*)
        apt_lines=$((apt_lines + 1))
        line="apt-get -s ${line#apt-get }" ;;
      "#"*) ;;
      *)
        [[ ! $line =~ (^|[^[:alnum:]_./-])apt(-get)?([[:space:]]|$) ]] ||
          refuse "$n" "$at" "$kind" "\"$line\" is no plain apt-get install" ;;
    esac
    [[ $line != "cmake --preset release"* ]] || configures=$((configures + 1))
    printf '%s\n' "${line//\/opt\/orvanta/$prefix}"
  done <<<"${code%$'\n'}"
done
} >"$out/recipe.sh"
((apt_lines && configures)) || {
  echo "readme-install: README.md \"$section\" has no apt-get install line or no 'cmake --preset release' line" >&2
  exit 1
}

# Run in a new mount namespace: what is mounted there goes with it.
cat >"$out/hidden.sh" <<'EOF'
set -euo pipefail
out=$1
for d in /usr/include/gtest /usr/include/gmock /usr/lib/x86_64-linux-gnu/cmake/GTest \
         /usr/src/googletest /usr/src/gtest; do
  [ ! -d "$d" ] || mount -t tmpfs -o ro,size=4k none "$d"
done
mkdir "$out/probe"
printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(probe CXX)' 'find_package(GTest)' \
  'if(GTest_FOUND)' '  message(FATAL_ERROR "GoogleTest is still found: ${GTest_DIR}${GTEST_INCLUDE_DIRS}")' 'endif()' \
  >"$out/probe/CMakeLists.txt"
cmake -S "$out/probe" -B "$out/probe/build" -G Ninja >"$out/probe.log" 2>&1 || { cat "$out/probe.log" >&2; exit 1; }
echo "readme-install: GoogleTest hidden ($(grep -m1 'Could NOT find GTest' "$out/probe.log"))"
# What the lines print goes to recipe.log: the lines are shown, each
# block's under its number, and the log's end when one fails.
status=0
bash "$out/recipe.sh" >"$out/recipe.log" 2>&1 || status=$?
sed -n "s/^+ : '\\(block .*\\)'\$/\\1:/p; t; /^+ /p" "$out/recipe.log"
if [ "$status" -ne 0 ]; then
  block=$(sed -n "s/^+ : 'block \\(.*\\)'\$/\\1/p" "$out/recipe.log" | tail -n1)
  echo "readme-install: block ${block:-?} failed ($status):" >&2
  tail -n 40 "$out/recipe.log" >&2
  exit 1
fi
EOF
unshare --mount --propagation private bash "$out/hidden.sh" "$out"
for lib in jqtraderapi jqmdapi; do
  test -n "$(find "$prefix" -name "$lib.pc")" || { echo "readme-install: no $lib.pc under $prefix" >&2; exit 1; }
done
echo "readme-install: the README's recipe installed the API libraries into $prefix"
