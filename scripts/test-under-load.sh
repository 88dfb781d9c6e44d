#!/usr/bin/env bash
# Runs the tests that involve threads, sockets, timers or child processes
# again and again beside a CPU burner, so that a test which depends on how
# fast another thread runs fails here rather than on a busy CI machine.
#
#   bash scripts/test-under-load.sh [--build DIR] [--burners N] [--repeat N]
#                                   [--jobs N] [-- CTEST-ARGS...]
#
# --build    the build tree (default build/release; built already). In a
#            ThreadSanitizer tree the tests of programs that link Qt (the
#            windows' and the updater's) are left out, and in any
#            sanitizer tree those whose program it did not build (a CI
#            tree builds few); the script says which.
# --burners  busy loops beside the tests (default: one per CPU)
# --repeat   runs of each test until one fails (default 3)
# --jobs     tests at once (default: twice the CPUs)
# CTEST-ARGS select the tests (default: every label but fuzz and dictionary,
#            whose tests are single-threaded replays of fixed inputs), e.g.
#            -- -L framework  or  -- -R 'TcpQvex|ChannelReactor'.
# The burners are this script's own processes and end with it. The exit
# status is ctest's (a selection that finds no test fails); the failed
# tests are listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
cpus=$(nproc)
burners=$cpus
repeat=3
jobs=$((2 * cpus))
while [ $# -gt 0 ]; do
  case $1 in
    --build | --burners | --repeat | --jobs)
      [ $# -ge 2 ] || { echo "test-under-load: $1 needs a value (see --help)" >&2; exit 2; } ;;
  esac
  case $1 in
    --burners | --repeat | --jobs)
      # --burners may be 0 (the tests alone); --repeat and --jobs not.
      least=1
      [ "$1" != --burners ] || least=0
      [[ $2 =~ ^[0-9]{1,4}$ ]] && [ "$((10#$2))" -ge "$least" ] ||
        { echo "test-under-load: $1 takes a whole number from $least, not \"$2\"" >&2; exit 2; } ;;
  esac
  case $1 in
    --build) build=$2; shift 2 ;;
    --burners) burners=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-under-load: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
selection=("$@")
[ ${#selection[@]} -gt 0 ] || selection=(-LE '^(fuzz|dictionary)$')
shown=("${selection[@]}")
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test-under-load: $build holds no built tests (build it first: bash scripts/build.sh release)" >&2
  exit 2
fi

# A sanitizer tree may build only some programs (a CI tree does): the
# tests of the others are left out. Under ThreadSanitizer so are those of
# programs that link Qt: Qt and glib are not built for it, which does not
# see their locks and atomics and reports races inside them that are none.
# (Under ASan uninstrumented code only goes unchecked: those tests stay.)
sanitizer=$(sed -n 's/^ORVANTA_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$sanitizer" ]; then
  # The numbers go on the command line (ctest 3.25 runs every test when -I
  # names a file of them), counted among what the selection keeps.
  numbers=$(python3 scripts/lib/under-load-selection.py "$build" "$sanitizer" "${selection[@]}") || exit 2
  selection+=(-I "$numbers")
  shown+=(-I "<the $(($(tr -cd , <<<"$numbers" | wc -c) - 2)) tests kept>")
fi

burner_pids=()
stop_burners() {
  local pid
  for pid in "${burner_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${burner_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  burner_pids=()
}
trap stop_burners EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < burners; i++)); do
  bash -c 'while :; do :; done' &
  burner_pids+=($!)
done

echo "test-under-load: $burners burners, ctest -j $jobs --repeat until-fail:$repeat ${shown[*]} in $build"
start=$SECONDS
rc=0
ctest --test-dir "$build" --no-tests=error -j "$jobs" --repeat "until-fail:$repeat" --output-on-failure "${selection[@]}" || rc=$?
echo "test-under-load: took $((SECONDS - start)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
