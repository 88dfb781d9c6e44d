#!/usr/bin/env bash
# The top README's "Installing the API libraries" as a user runs it: its
# command lines, read from README.md at run time, on a machine where
# GoogleTest cannot be found (a mount namespace hides its headers and CMake
# package; a probe shows find_package(GTest) fails there), into a scratch
# prefix (build/ci-readme/prefix, for /opt/orvanta) that api-examples.sh
# builds the quick starts against. The apt-get line is only simulated (-s):
# CI installs nothing and answers no prompt; its packages must be known.
# It runs before the release build, in the release tree, as the README
# says: the build turns the tests on again in the same folder and finds the
# recipe's targets built. Run alone, it leaves that tree with tests off
# until `bash scripts/build.sh release`.
# ci: before-build
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
out=$top/build/ci-readme
prefix=$out/prefix
rm -rf "$out"
mkdir -p "$out"

mapfile -d '' blocks < <(python3 scripts/lib/readme-code.py README.md "Installing the API libraries")
apt= recipe=
for block in "${blocks[@]}"; do
  case $block in
    "apt-get install "*) apt=$block ;;
    "cmake --preset release"*) recipe=$block ;;
  esac
done
[ -n "$apt" ] && [ -n "$recipe" ] || {
  echo "readme-install: README.md \"Installing the API libraries\" has no apt-get line or no block from 'cmake --preset release'" >&2
  exit 1
}

echo "readme-install: ${apt%$'\n'} (simulated)"
# shellcheck disable=SC2086  # the README's words
apt-get -s ${apt#apt-get } >"$out/apt.log" || { cat "$out/apt.log" >&2; exit 1; }

# Run in a new mount namespace: what is mounted there goes with it.
sed "s|/opt/orvanta|$prefix|g" <<<"$recipe" >"$out/recipe.sh"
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
# What the lines print goes to recipe.log: the lines are shown, and the
# log's end when one fails.
status=0
bash -ex "$out/recipe.sh" >"$out/recipe.log" 2>&1 || status=$?
grep '^+ ' "$out/recipe.log"
[ "$status" -eq 0 ] || { echo "readme-install: the last line failed ($status):" >&2; tail -n 40 "$out/recipe.log" >&2; exit 1; }
EOF
unshare --mount --propagation private bash "$out/hidden.sh" "$out"
for lib in jqtraderapi jqmdapi; do
  test -n "$(find "$prefix" -name "$lib.pc")" || { echo "readme-install: no $lib.pc under $prefix" >&2; exit 1; }
done
echo "readme-install: the README's recipe installed the API libraries into $prefix"
