#!/usr/bin/env bash
# Runs the tests that involve threads, sockets, timers or child processes
# again and again beside a CPU burner, so that a test which depends on how
# fast another thread runs fails here rather than on a busy CI machine.
#
#   bash scripts/test-under-load.sh [--build DIR] [--burners N] [--repeat N]
#                                   [--jobs N | --starve [--cpus LIST]]
#                                   [-- CTEST-ARGS...]
#
# --build    the build tree (default build/release; built already). In a
#            ThreadSanitizer tree the tests of programs that link Qt (the
#            windows' and the updater's) are left out, and in any
#            sanitizer tree those whose program it did not build (a CI
#            tree builds few); the script says which.
# --burners  busy loops beside the tests (default: one per CPU; with
#            --starve, 4 on each CPU it uses)
# --repeat   runs of each test until one fails (default 3)
# --jobs     tests at once (default: twice the CPUs)
# --starve   starves each test instead: every run of it pinned to one CPU
#            (taskset) at nice 19, beside the busy loops pinned to that
#            same CPU, which leave it under 1% of it; the tests are dealt
#            in turn over the CPUs, one at a time on each (a test that
#            needs more than about half a CPU-second meets its limit here
#            for want of time). What a test's threads and children do then
#            comes late, and in any order: a test that counts on another
#            thread running soon fails here.
# --cpus     with --starve, the CPUs to use, as taskset lists them (e.g.
#            4-7 or 0,2,5; default every CPU this script may run on)
# CTEST-ARGS select the tests (default: every label but fuzz and dictionary,
#            whose tests are single-threaded replays of fixed inputs), e.g.
#            -- -L framework  or  -- -R 'TcpQvex|ChannelReactor'.
# The burners are this script's own processes and end with it, also when it
# is killed (each checks that the script is still its parent); so do the
# starved tests' ctest runs. The exit status is ctest's (a selection that
# finds no test fails; starved, the first that failed of the CPUs' runs);
# the failed tests are listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
cpus=$(nproc)
burners=
repeat=3
jobs=
starve=0
cpu_list=
# The CPUs this script may run on (a container or taskset may allow fewer).
allowed=$(taskset -pc $$ | sed 's/.*: //')
# expand_cpus LIST: the CPUs of a taskset list, one a line; 1 when it is no
# such list of whole numbers.
expand_cpus() {
  local part lo hi
  [[ $1 =~ ^[0-9]{1,4}(-[0-9]{1,4})?(,[0-9]{1,4}(-[0-9]{1,4})?)*$ ]] || return 1
  for part in ${1//,/ }; do
    lo=$((10#${part%-*}))
    hi=$((10#${part#*-}))
    ((lo <= hi)) || return 1
    seq "$lo" "$hi"
  done
}
while [ $# -gt 0 ]; do
  case $1 in
    --build | --burners | --repeat | --jobs | --cpus)
      [ $# -ge 2 ] || { echo "test-under-load: $1 needs a value (see --help)" >&2; exit 2; } ;;
  esac
  case $1 in
    --burners | --repeat | --jobs)
      # --burners may be 0 (the tests alone); --repeat and --jobs not.
      least=1
      [ "$1" != --burners ] || least=0
      [[ $2 =~ ^[0-9]{1,4}$ ]] && [ "$((10#$2))" -ge "$least" ] ||
        { echo "test-under-load: $1 takes a whole number from $least, not \"$2\"" >&2; exit 2; } ;;
    --cpus)
      chosen=$(expand_cpus "$2") ||
        { echo "test-under-load: --cpus takes a list of CPUs such as 4-7 or 0,2,5, not \"$2\"" >&2; exit 2; }
      mine=$(expand_cpus "$allowed")
      for c in $chosen; do
        grep -qx "$c" <<<"$mine" ||
          { echo "test-under-load: --cpus $2 names CPU $c, which this script may not use (it may: $allowed)" >&2; exit 2; }
      done ;;
  esac
  case $1 in
    --build) build=$2; shift 2 ;;
    --burners) burners=$((10#$2)); shift 2 ;;
    --repeat) repeat=$((10#$2)); shift 2 ;;
    --jobs) jobs=$((10#$2)); shift 2 ;;
    --starve) starve=1; shift ;;
    --cpus) cpu_list=$2; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-under-load: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
if ((starve)); then
  [ -z "$jobs" ] || { echo "test-under-load: --jobs does not go with --starve (one test at a time on each CPU)" >&2; exit 2; }
  burners=${burners:-4}
  mapfile -t starve_cpus < <(expand_cpus "${cpu_list:-$allowed}")
else
  [ -z "$cpu_list" ] || { echo "test-under-load: --cpus goes with --starve" >&2; exit 2; }
  burners=${burners:-$cpus}
  jobs=${jobs:-$((2 * cpus))}
fi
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
shard_pids=()
guard_pid=
tmp=
stop_burners() {
  local pid
  # A starved run's ctest and its test, each in a process group of its own.
  for pid in "${shard_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${burner_pids[@]}" $guard_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "${burner_pids[@]}" "${shard_pids[@]}" $guard_pid; do wait "$pid" 2>/dev/null || true; done
  burner_pids=()
  shard_pids=()
  guard_pid=
  [ -z "$tmp" ] || rm -rf "$tmp"
}
trap stop_burners EXIT
trap 'exit 130' INT TERM
# burner [CPU]: a busy loop (pinned to CPU), in the background. Now and then
# it checks that this script is still its parent, and ends when it is not:
# a script killed with SIGKILL runs no trap.
burner() {
  local pin=()
  [ -z "${1:-}" ] || pin=(taskset -c "$1")
  "${pin[@]}" bash -c 'while :; do
      for ((i = 0; i < 20000; i++)); do :; done
      read -r _ _ _ parent _ </proc/self/stat
      [ "$parent" = "$0" ] || exit 0
    done' "$$" &
  burner_pids+=($!)
}

start=$SECONDS
rc=0
if ((starve == 0)); then
  for ((i = 0; i < burners; i++)); do burner; done
  echo "test-under-load: $burners burners, ctest -j $jobs --repeat until-fail:$repeat ${shown[*]} in $build"
  ctest --test-dir "$build" --no-tests=error -j "$jobs" --repeat "until-fail:$repeat" --output-on-failure "${selection[@]}" || rc=$?
else
  # The tests' places in the selection (ctest -I numbers them among the
  # tests the rest of the selection keeps), dealt in turn over the CPUs.
  if [ -n "$sanitizer" ]; then
    IFS=, read -r -a places <<<"${numbers#0,0,0,}"
    selection=("${selection[@]:0:${#selection[@]}-2}")
  else
    total=$(ctest --test-dir "$build" -N "${selection[@]}" | sed -n 's/^Total Tests: //p')
    places=()
    [ -z "$total" ] || ((total == 0)) || mapfile -t places < <(seq 1 "$total")
  fi
  if ((${#places[@]} == 0)); then
    echo "test-under-load: the selection ${shown[*]} finds no test in $build" >&2
    exit 8
  fi
  tmp=$(mktemp -d)
  used=()
  for k in "${!starve_cpus[@]}"; do
    list=
    for ((p = k; p < ${#places[@]}; p += ${#starve_cpus[@]})); do list+=,${places[p]}; done
    [ -n "$list" ] || break
    cpu=${starve_cpus[k]}
    used+=("$cpu")
    for ((i = 0; i < burners; i++)); do burner "$cpu"; done
    # ctest and the tests at nice 19 on the burners' CPU, in a process
    # group of their own (ended with it; not a session of its own, which
    # the kernel would weigh apart from the burners' under autogroup
    # scheduling); the lines say which CPU.
    set -m
    bash -c 'set -o pipefail
      taskset -c "$1" nice -n 19 ctest --test-dir "$2" --no-tests=error -j 1 --repeat "until-fail:$3" \
        --output-on-failure "${@:6}" -I "0,0,0$4" 2>&1 | tee "$5" | sed -u "s/^/cpu $1: /"' \
      shard "$cpu" "$build" "$repeat" "$list" "$tmp/$cpu.log" "${selection[@]}" &
    shard_pids+=($!)
    set +m
  done
  echo "test-under-load: starved: ${#places[@]} tests dealt over CPUs ${used[*]}, each at nice 19 beside" \
    "$burners burners on its CPU, ctest --repeat until-fail:$repeat ${shown[*]} in $build"
  # Ends the CPUs' runs when this script is killed with SIGKILL (no trap).
  (
    trap - EXIT
    while read -r _ _ _ parent _ </proc/self/stat 2>/dev/null && [ "$parent" = "$$" ]; do sleep 1; done
    for pid in "${shard_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  ) &
  guard_pid=$!
  for k in "${!shard_pids[@]}"; do
    status=0
    wait "${shard_pids[k]}" || status=$?
    ((rc != 0)) || rc=$status
  done
  failed=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{/^[[:space:]]*[0-9]* - /p}' "$tmp"/*.log)
  total_failed=$(grep -c . <<<"$failed" || true)
  echo "test-under-load: starved: $total_failed of ${#places[@]} tests failed on CPUs ${used[*]}"
  [ -z "$failed" ] || printf '%s\n' "$failed"
fi
echo "test-under-load: took $((SECONDS - start)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
