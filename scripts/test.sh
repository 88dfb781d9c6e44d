#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
# Extra checks (sanitizer runs, fuzz corpus replays, the READMEs' commands)
# live in scripts/ci.d/; the last line counts the main test run's passed,
# failed and skipped tests.
#
#   bash scripts/test.sh
#
# It takes no options: --help prints this text, and any other argument is
# refused (status 2) before anything is installed or built.
set -euo pipefail
. "$(dirname "$0")/lib/no-options.sh" "$@"
cd "$(dirname "$0")/.."
start=$SECONDS
# Every failure is said where it happens and once more at the end, just
# above the counts: a long run's failure is then on its last screen.
failures=$(mktemp)
trap 'rm -f "$failures"' EXIT
# nap SECONDS: a pause without a process of its own (a read that times out
# on a pipe this shell holds both ends of): the lanes poll.
exec {nap_fd}<> <(:)
nap() { read -rt "$1" -u "$nap_fd" _ || true; }
said_failed() {
  echo "== $*"
  echo "$*" >>"$failures"
}
# cpu_of FILE: the CPU time (user + system, in hundredths of a second) of
# the ended children in what `times` wrote to FILE (its second line), 0
# when it wrote nothing. A command's figure is read by `times` in a shell
# that ran that command alone: this one's also reaps the lanes and other
# background jobs whenever they end, which would be counted in.
cpu_of() {
  awk 'NR == 2 {
    n = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); n += p[1] * 60 + p[2] }
    printf "%d\n", n * 100; found = 1
  } END { if (!found) print 0 }' "$1" 2>/dev/null || echo 0
}
# timed COMMAND...: runs it and says how long it took, and the CPU time
# of what it ran; returns its status (set -e does not act in a function
# called left of ||, nor in one whose caller is).
timed() {
  local t=$SECONDS status=0 f
  f=$(mktemp)
  (
    s=0
    "$@" || s=$?
    times >"$f"
    exit "$s"
  ) || status=$?
  echo "== $* took $((SECONDS - t)) s, $(($(cpu_of "$f") / 100)) CPU-s (at $((SECONDS - start)) s)"
  rm -f "$f"
  return "$status"
}
# Each step of scripts/ci.d runs within the bound its header names,
#   # ci: bound SECONDS
# so that a step that hangs fails the run naming itself instead of holding
# it until CI's own limit. A bound is for a hang, not a time for a busy
# machine: at least 120 s and three times the step's time in CI, and for a
# step that runs ctest past its tests' own limits (up to 300 s), which then
# name a hung test first.
# bound_of STEP: that bound; fails when the step names none.
bound_of() {
  awk '$1 == "#" && $2 == "ci:" && $3 == "bound" && $4 ~ /^[0-9]+(\.[0-9]+)?$/ { print $4; found = 1; exit }
       END { exit !found }' "$1"
}
# end_session SID NAME: kills what is left of a session that ran NAME, and
# names each process (a test's child or a server it started tells by its
# command line whose it is). A bound's timeout ends the process group it
# runs in, but not a group of its own that a command made (a nested
# timeout does), nor what such a group, or a command that ended, left
# running; none of it may outlive what started it.
end_session() {
  local pid args
  local -a pids=() named=()
  while read -r pid args; do
    pids+=("$pid")
    named+=("$pid ${args:0:200}")
  done < <(ps -o pid=,args= -s "$1" 2>/dev/null || true)
  ((${#pids[@]})) || return 0
  kill -KILL "${pids[@]}" 2>/dev/null || true
  echo "== $2 left ${#pids[@]} process(es) running: killed"
  printf '==   %s\n' "${named[@]}"
}
# run_bounded NICE BOUND NAME COMMAND...: runs the command at that niceness
# within the bound, in a session of its own (set up without a fork: a
# background job of a script is no process group leader, so the session's
# id is the job's), then ends what is left of that session. Returns its
# status; one that ran out of its bound fails naming it.
step_sid=
run_bounded() {
  local level=$1 bound=$2 name=$3 t=$SECONDS f rc=0
  shift 3
  f=$(mktemp)
  # The session's first shell runs the command alone and writes its CPU time.
  setsid -w bash -c 'f=$1 level=$2 bound=$3; shift 3; nice -n "$level" timeout -k 10 "$bound" "$@"; s=$?; times >"$f"; exit "$s"' \
    _ "$f" "$level" "$bound" "$@" &
  step_sid=$!
  wait "$step_sid" || rc=$?
  end_session "$step_sid" "$name"
  step_sid=
  echo "== $name took $((SECONDS - t)) s, $(($(cpu_of "$f") / 100)) CPU-s (at $((SECONDS - start)) s)"
  rm -f "$f"
  # 124 and 137 are timeout's own (and a command's, e.g. from a timeout of
  # its own): it ran out only when its bound has passed.
  if { [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; } && ((SECONDS - t >= ${bound%.*})); then
    echo "== $name ran out of its bound of $bound s and was ended"
  fi
  return "$rc"
}
# run_step NICE STEP: runs a step of scripts/ci.d within its bound.
run_step() {
  local bound
  if ! bound=$(bound_of "$2"); then
    said_failed "$2 names no bound (a line \"# ci: bound SECONDS\" in its header): not run"
    return 1
  fi
  run_bounded "$1" "$bound" "$2" bash "$2"
}
timed bash scripts/setup.sh
# Every build below goes through CI's compiler cache.
. scripts/lib/compiler-cache.sh
compiler_cache "$PWD"
# run_marked MARK WHEN: runs the steps marked "ci: MARK" alone, one after
# another, each however many failed before it; returns the first failed
# one's status.
run_marked() {
  local step rc status=0
  for step in scripts/ci.d/*.sh; do
    [ -e "$step" ] && grep -q "^# ci: $1\$" "$step" || continue
    echo "== $step ($2)"
    rc=0
    run_step 0 "$step" || rc=$?
    if [ "$rc" -ne 0 ]; then
      said_failed "$step failed ($rc)"
      [ "$status" -ne 0 ] || status=$rc
    fi
  done
  return "$status"
}

# After the set-up everything runs in lanes at once, each lane's work one
# thing after another; a lane's output is printed once it ends, and a lane
# goes on past a failed step, so that one run names every failure:
# - sanitizers: from the start, the sanitizer trees built one after the
#   other (they need nothing of the release tree), then the steps of each
#   tree in a lane of its own once it is built and the release tree is
#   ready (tree_lane), then any step that names both trees;
# - early: the steps marked "ci: early", beside the release build;
# - the steps before the release build, the build and the steps after it,
#   in the main shell;
# - alongside: the steps marked "ci: alongside" (the examples against the
#   offline exchange, the scripted desk session), which mostly wait, from
#   when the programs they run are built, beside the rest of the build;
#   then
# - release: the main test run, every test of the release tree once beside
#   the other lanes and a busy loop per CPU, then the steps that build in
#   no sanitizer tree (no "ci: build" line).
# The kernel shares the CPUs between sessions first (autogroups), each as
# one, and by niceness only within one: a step runs in a session of its
# own, and so do the main run and its replays, and each sanitizer tree's
# build. While the release tree is made, which gates every other lane (the
# README's recipe before it, in a session of its own as a step), the trees'
# builds run at nice 10 as a session, against the others too: they take
# what the release build leaves (at 0 they took half of the CPUs from the
# recipe, which then took 82 s for 254 CPU-s). Once it is made they run at
# 0 as a session, as the steps, the main run and the desk session do. The
# main run's busy loops are at 19 as a session (fillers_start).
# (The nice levels given within a session, 10 for the main run and most
# steps, 5 for the alongside steps, only matter where the kernel has no
# autogroups.)

# trees_of STEP: the sanitizer trees its "ci: build" lines name, "none" if
# there are none.
trees_of() {
  awk '$1 == "#" && $2 == "ci:" && $3 == "build" {
    for (i = 4; i <= NF && ($i == "asan" || $i == "tsan"); i++) seen[$i] = 1
  } END {
    out = ""
    if ("asan" in seen) out = "asan"
    if ("tsan" in seen) out = out (out == "" ? "" : " ") "tsan"
    print out == "" ? "none" : out
  }' "$1"
}
# run_steps NICE STEP...: runs each step, going on past a failed one; fails
# if any failed.
run_steps() {
  local level=$1 step rc status=0
  shift
  for step in "$@"; do
    echo "== $step (starts at $((SECONDS - start)) s)"
    rc=0
    run_step "$level" "$step" || rc=$?
    if [ "$rc" -ne 0 ]; then
      said_failed "$step failed ($rc)"
      status=1
    fi
  done
  return "$status"
}
# needs_of STEP...: the release tree's targets their "ci: needs" lines
# name, each once.
needs_of() {
  (($#)) || return 0
  awk '$1 == "#" && $2 == "ci:" && $3 == "needs" { for (i = 4; i <= NF; i++) print $i }' "$@" | sort -u
}
alongside_steps=()
release_steps=()
asan_steps=()
tsan_steps=()
both_steps=()
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  grep -q '^# ci: \(before-build\|after-build\|early\)$' "$step" && continue
  if grep -q '^# ci: alongside' "$step"; then
    alongside_steps+=("$step")
    continue
  fi
  case $(trees_of "$step") in
    none) release_steps+=("$step") ;;
    asan) asan_steps+=("$step") ;;
    tsan) tsan_steps+=("$step") ;;
    *) both_steps+=("$step") ;;
  esac
done

main_log=$(mktemp)
lane_dir=$(mktemp -d)
lane_pids=()
lane_names=()
# The release tree is ready for the lanes that read it once this file is
# there; the sanitizer builds' processes, to be reniced then, in
# builds.pids.
ready=$lane_dir/release-ready
# A run that stops early ends every lane and all it started: their programs
# (a virtual display, the exchange, a build) would outlive its shell.
# tree_of PID...: those processes and all their descendants, "PID SID" a
# line (from one listing of the machine's processes: one per process
# walked cost seconds on a busy machine).
tree_of() {
  ps -e -o pid=,ppid=,sid= 2>/dev/null | awk -v roots="$*" '
    { sid[$1] = $3; kids[$2] = kids[$2] " " $1 }
    END {
      n = split(roots, todo, " ")
      for (i = 1; i <= n; i++) {
        p = todo[i]
        if (!(p in sid) || (p in seen)) continue
        seen[p] = 1
        print p, sid[p]
        m = split(kids[p], k, " ")
        for (j = 1; j <= m; j++) todo[++n] = k[j]
      }
    }'
}
# Every process this run starts carries its mark in its environment: one a
# lane forked while end_lanes walked the tree, and so was not in the walk,
# is found by it all the same, also once its parent has gone.
export ORVANTA_CI_RUN="$$.$RANDOM"
end_lanes() {
  local pid sid p
  local -a marked=()
  ((${#lane_pids[@]} == 0)) || while read -r pid sid; do
    # A step's session (run_step) goes whole, with what left the tree.
    if [ "$sid" = "$pid" ]; then
      end_session "$pid" "a step"
    else
      kill "$pid" 2>/dev/null || true
    fi
  done < <(tree_of "${lane_pids[@]}")
  # (one grep reads them all, itself without the mark; each one found is
  # read again, as the one that listed it may have ended since)
  mapfile -t marked < <(env -u ORVANTA_CI_RUN grep -lzxF "ORVANTA_CI_RUN=$ORVANTA_CI_RUN" /proc/[0-9]*/environ 2>/dev/null)
  for p in "${marked[@]}"; do
    p=${p%/environ}
    pid=${p#/proc/}
    [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
    grep -qzxF "ORVANTA_CI_RUN=$ORVANTA_CI_RUN" "$p/environ" 2>/dev/null || continue
    echo "== left running at the end: $pid $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null | cut -c1-200): killed"
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap '[ -z "$step_sid" ] || end_session "$step_sid" "the step under way"; end_lanes; rm -rf "$main_log" "$lane_dir" "$failures"' EXIT
# lane NAME FUNCTION: runs the function in the background, its output kept
# for the end, with the time it ended.
lane() {
  echo "== lane $1 starts (at $((SECONDS - start)) s)"
  (
    lane_rc=0
    "$2" || lane_rc=$?
    echo "$((SECONDS - start))" >"$lane_dir/$1.end"
    exit "$lane_rc"
  ) >"$lane_dir/$1.log" 2>&1 &
  lane_pids+=($!)
  lane_names+=("$1")
}

# (all at once: they mostly wait, each on programs of its own)
alongside_lane() {
  run_pool 5 "${#alongside_steps[@]}" alongside "${alongside_steps[@]}"
}
# The main run's output is kept apart too, for the closing line's counts:
# ctest's own counts skipped tests as passed, and a test that skips, e.g.
# for want of root, is not a pass. It runs every test once: those of
# threads, sockets, timers and child processes under load
# (scripts/test-under-load.sh, twice as many tests at once as CPUs, beside
# the other lanes, which keep the CPUs busy at the same priority, and a busy
# loop per CPU under them all), so that a test which depends on how fast
# another thread runs fails here rather than now and then, and beside them, at the normal
# priority, the single-threaded replays of fixed inputs (labels fuzz and
# dictionary: the generators' own tests take a CPU for most of a minute).
# A run on a quiet machine before would only repeat the same tests.
# Both are bounded and end what they leave, as a step is: their tests' own
# limits (up to 600 s under load, 300 s among the replays) name a hung test
# first, and the main run took up to 367 s in CI beside the desk session and
# the sanitizer trees.
main_bound=1200
replays_bound=600
# fillers_start / fillers_stop: the main run's busy loops, one per CPU, at
# nice 19 in a session of their own at 19 against the others: no CPU is idle
# while the main run goes on, also once the other lanes have ended, and a
# test's thread that wakes waits for one; yet they take no CPU time that a
# lane wants (test-under-load.sh's own, in the main run's session at its
# priority, took a third of what was left of a CPU beside the sanitizer
# builds to the main run's tests, and that session's share from the
# others). Each ends with the run too: one killed runs no trap, and its
# lanes may go on to the end of the main run.
fillers_start() {
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true
    for ((i = 0; i < $1; i++)); do nice -n 19 bash -c "while kill -0 $2 2>/dev/null; do :; done" & done
    wait' _ "$(nproc)" "$$" &
  fillers_sid=$!
}
fillers_stop() {
  local cpu
  cpu=$(ps -s "$fillers_sid" -o times= 2>/dev/null | awk '{ n += $1 } END { print n + 0 }')
  kill -KILL -- -"$fillers_sid" 2>/dev/null || true
  wait "$fillers_sid" 2>/dev/null || true
  echo "== the main run's busy loops took $cpu CPU-s"
}
release_lane() {
  local status=0 replays=$lane_dir/replays.log pid rc=0
  run_bounded 0 "$replays_bound" "the main test run's replays" \
    ctest --preset release --no-tests=error -j 4 -L '^(fuzz|dictionary)$' >"$replays" 2>&1 &
  pid=$!
  fillers_start
  # Into a file, not a pipe: a process a test left holding the pipe would
  # hold its reader too. Its own busy loops are the fillers.
  run_bounded 10 "$main_bound" "the main test run" bash scripts/test-under-load.sh --repeat 1 --burners 0 \
    >"$main_log" 2>&1 || rc=$?
  fillers_stop
  cat "$main_log"
  if [ "$rc" -ne 0 ]; then
    said_failed "the main test run failed ($rc)"
    status=1
  fi
  rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    said_failed "the main test run's replays failed ($rc)"
    status=1
  fi
  echo "== the main test run's replays (labels fuzz and dictionary, beside it)"
  cat "$replays"
  cat "$replays" >>"$main_log"
  run_steps 10 "${release_steps[@]}" || status=1
  return "$status"
}
# wait_ready: returns once the release tree is ready (the run ends this
# lane when it stops before).
wait_ready() {
  until [ -e "$ready" ]; do
    # (the run may have ended, even by SIGKILL, which runs no trap)
    kill -0 $$ 2>/dev/null || exit 1
    nap 0.2
  done
}
# run_pool NICE K NAME STEP...: runs the steps, K at once, going on past a
# failed one; prints each one's output in turn once all have ended; fails
# if any failed.
run_pool() {
  local level=$1 k=$2 name=$3 i n pid status=0
  shift 3
  local -a steps=("$@") pids=()
  for i in "${!steps[@]}"; do
    while :; do
      n=0
      for pid in "${pids[@]}"; do ! kill -0 "$pid" 2>/dev/null || n=$((n + 1)); done
      ((n < k)) && break
      nap 0.2
    done
    (run_steps "$level" "${steps[$i]}") >"$lane_dir/$name-$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$lane_dir/$name-$i.log"
  done
  return "$status"
}
# tree_lane PRESET K STEP...: the tree's steps, K at once. They mostly wait
# (on the fronts, on timeouts), and one after another their sum was the
# run's last stretch: the ASan tree's run two at a time, beside the main run
# and the desk session; the TSan tree's, built last and the run's last
# stretch, three at a time (two at a time left CPUs idle; all five at once
# took as long, each stretched by the others). The longest go first
# (those of the longest bound), so that none starts last.
# Its tests are listed once first: ctest writes a program's list into the
# tree when it first meets it, which two at once must not both do (what
# else it writes there, its last log and its test times, only matters to
# a person who runs it again by hand).
tree_lane() {
  local preset=$1 k=$2 t=$SECONDS
  shift 2
  wait_ready
  echo "== the $preset steps (waited $((SECONDS - t)) s for the release tree)"
  ctest --test-dir "build/ci-$preset" -N >/dev/null 2>&1 || true
  local step
  local -a longest
  # (one that names no bound sorts last; run_step then fails it)
  mapfile -t longest < <(for step in "$@"; do echo "$(bound_of "$step" || echo 0) $step"; done |
    sort -k1,1nr -s | cut -d' ' -f2-)
  run_pool 10 "$k" "$preset" "${longest[@]}"
}
# build_tree PRESET: builds what the steps name in that tree, in a session
# of its own: at nice 10 while the release tree is made (against the other
# sessions too), at 5 in it and 0 against them after (its id is kept, for
# the change then; it reads the mark after writing it, and the run makes
# the mark before reading them, so that no build misses it).
build_tree() {
  setsid -w bash -c 'echo $$ >>"$1"
    if [ -e "$2" ]; then group=0 level=5; else group=10 level=10; fi
    echo "$group" >/proc/self/autogroup 2>/dev/null || true
    exec nice -n "$level" bash -c ". scripts/lib/ci-builds.sh && ci_build_all $3"' \
    _ "$lane_dir/builds.pids" "$ready" "$1"
}
# The ASan tree is built first, and its steps start as soon as it is (and
# the release tree) while the TSan tree builds (the ASan tree is the
# larger; their steps mostly wait).
sanitizer_lane() {
  local status=0 preset
  local -a pids=() built=()
  for preset in asan tsan; do
    echo "== the $preset tree"
    if ! timed build_tree "$preset"; then
      status=1
      if [ "$preset" = asan ]; then
        said_failed "not run, the asan tree is not built: ${asan_steps[*]}"
      else
        said_failed "not run, the tsan tree is not built: ${tsan_steps[*]}"
      fi
      continue
    fi
    built+=("$preset")
    if [ "$preset" = asan ]; then
      (tree_lane asan 2 "${asan_steps[@]}") >"$lane_dir/asan-steps.log" 2>&1 &
    else
      (tree_lane tsan 3 "${tsan_steps[@]}") >"$lane_dir/tsan-steps.log" 2>&1 &
    fi
    pids+=($!)
  done
  # Each tree's lane writes its own file, printed in turn.
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$lane_dir/${built[$i]}-steps.log"
  done
  if [ "${#built[@]}" -eq 2 ]; then
    run_steps 10 "${both_steps[@]}" || status=1
  elif [ "${#both_steps[@]}" -gt 0 ]; then
    said_failed "not run, a tree is not built: ${both_steps[*]}"
  fi
  return "$status"
}
lane sanitizers sanitizer_lane
# A step marked "ci: early" needs no build and fails the run before the
# lanes that take long (the test of CI's own scripts): it runs beside the
# steps before the release build and the build, in a lane of its own.
early_lane() {
  run_marked early "beside the release build"
}
lane early early_lane

# A step marked "ci: before-build" runs before the release build: the
# README's install recipe, which the build then goes on from in the same
# tree, and the check of the machine the set-up left.
rc=0
run_marked before-build "before the release build" || rc=$?
[ "$rc" -eq 0 ] || exit "$rc"
# The alongside steps mostly wait (on the desk, on the exchange): their lane
# starts as soon as the programs of the release tree they run are built,
# those their "ci: needs TARGET..." lines name, and the rest of the tree
# builds beside it.
mapfile -t alongside_needs < <(needs_of "${alongside_steps[@]}")
if ((${#alongside_needs[@]})); then
  timed bash scripts/build.sh release "${alongside_needs[@]}"
fi
[ "${#alongside_steps[@]}" -eq 0 ] || lane alongside alongside_lane
timed bash scripts/build.sh release
# A step marked "ci: after-build" runs after the release build, before any
# lane runs the release tree's tests (the sanitizer builds and the alongside
# steps read none of them): it may reconfigure that tree, which rewrites
# the files a ctest beside it would be reading. A failed one fails the run
# once the lanes have run too.
after_rc=0
run_marked after-build "after the release build" || after_rc=1
# An early step that failed stops the run here, as one before the build.
for i in "${!lane_names[@]}"; do
  [ "${lane_names[$i]}" = early ] || continue
  rc=0
  wait "${lane_pids[$i]}" || rc=$?
  echo "== lane early ended (at $(cat "$lane_dir/early.end" 2>/dev/null || echo "? ") s)"
  cat "$lane_dir/early.log"
  # Its id is no longer this run's to end.
  unset "lane_pids[$i]" "lane_names[$i]"
  [ "$rc" -eq 0 ] || exit "$rc"
done
# The release tree's tests are listed once before anything runs them at
# once (ctest lists a program's tests into the tree when it first meets it).
ctest --preset release -N >/dev/null
# The sanitizer builds go ahead of the steps now (a process may raise its
# priority only as root: elsewhere they stay at 10).
touch "$ready"
if [ -s "$lane_dir/builds.pids" ]; then
  for pid in $(cat "$lane_dir/builds.pids"); do
    # An id whose build ended may be another process's by now.
    grep -qa ci_build_all "/proc/$pid/cmdline" 2>/dev/null || continue
    echo 0 >"/proc/$pid/autogroup" 2>/dev/null || true
    # shellcheck disable=SC2046  # the ids are words
    renice -n 5 -p $(tree_of "$pid" | cut -d' ' -f1) >/dev/null 2>&1 || true
  done
fi
echo "== the release tree is ready (at $((SECONDS - start)) s)"

lane release release_lane
rc=$after_rc
# Printed in this order, each with the time it ended.
for name in alongside release sanitizers; do
  for i in "${!lane_pids[@]}"; do
    [ "${lane_names[$i]}" = "$name" ] || continue
    lane_rc=0
    wait "${lane_pids[$i]}" || lane_rc=$?
    echo "== lane $name ended (at $(cat "$lane_dir/$name.end" 2>/dev/null || echo "? ") s)"
    cat "$lane_dir/$name.log"
    if [ "$lane_rc" -ne 0 ]; then
      said_failed "lane $name failed ($lane_rc)"
      rc=1
    fi
  done
done
lane_pids=()
if [ -s "$failures" ]; then
  echo "== what failed:"
  sed 's/^/==   /' "$failures"
  # and the tests ctest named failed, in any lane (a lane's file holds its
  # steps' files too, hence once each)
  awk '/^The following tests FAILED:/ { on = 1; next }
       on && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+/, ""); print "==   test " $0; next }
       { on = 0 }' "$lane_dir"/*.log "$main_log" | sort -u
fi
awk '/tests passed, .* failed out of/ { failed += $(NF - 5); total += $NF }
     /^The following tests did not run:/ { notrun = 1; next }
     notrun && /^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$/ { skipped++; next }
     notrun { notrun = 0 }
     END { if (total != "") printf "tests: %d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped }' "$main_log"
exit "$rc"
