#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
# Extra checks (sanitizer runs, fuzz corpus replays, the READMEs' commands)
# live in scripts/ci.d/ and run first; the last line counts the main test
# run's passed, failed and skipped tests.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# timed COMMAND...: runs it and says how long it took; returns its status
# (set -e does not act in a function called left of ||, as ctest is below).
timed() {
  local t=$SECONDS status=0
  "$@" || status=$?
  echo "== $* took $((SECONDS - t)) s (at $((SECONDS - start)) s)"
  return "$status"
}
timed bash scripts/setup.sh
# A step marked "ci: before-build" runs before the release build: the
# README's install recipe, which the build then goes on from in the same
# tree, and the test of CI's own scripts, which needs no build and fails
# the run early.
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] && grep -q '^# ci: before-build' "$step" || continue
  echo "== $step (before the release build)"
  timed bash "$step"
done
timed bash scripts/build.sh release
# A step marked "ci: alongside" mostly waits (the scripted desk session on
# its virtual display): it starts first and runs beside the others, which
# yield it the CPU, and its output is printed once it ends.
alongside_pid=
alongside_log=$(mktemp)
# A run that stops early ends the alongside step and all it started: its
# programs (a virtual display, the exchange) would outlive its shell.
tree_of() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree_of "$child"; done
}
end_alongside() {
  [ -n "$alongside_pid" ] || return 0
  # shellcheck disable=SC2046  # the ids are words
  kill $(tree_of "$alongside_pid") 2>/dev/null || true
}
trap 'end_alongside; rm -f "$alongside_log" "${main_log:-}"' EXIT
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] && grep -q '^# ci: alongside' "$step" || continue
  [ -z "$alongside_pid" ] || { echo "== one alongside step at most: $step"; exit 1; }
  echo "== $step (alongside the other steps)"
  (timed bash "$step") >"$alongside_log" 2>&1 &
  alongside_pid=$!
done
# What the sanitizer steps name, built in one go: their own builds then
# find nothing left to do.
echo "== the sanitizer steps' trees"
timed nice -n 10 bash -c '. scripts/lib/ci-builds.sh && ci_build_all'
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  grep -q '^# ci: \(alongside\|before-build\)' "$step" && continue
  echo "== $step"
  timed nice -n 10 bash "$step"
done
# The main test run goes on beside the alongside step too; its output is
# printed after the run's, and the closing line counts the skipped tests
# apart (ctest's own counts them as passed): a test that skips, e.g. for
# want of root, is not a pass.
main_log=$(mktemp)
rc=0
timed ctest --preset release | tee "$main_log" || rc=$?
if [ -n "$alongside_pid" ]; then
  step_rc=0
  wait "$alongside_pid" || step_rc=$?
  alongside_pid=
  cat "$alongside_log"
  if [ "$step_rc" -ne 0 ]; then
    echo "== an alongside step failed ($step_rc)"
    [ "$rc" -ne 0 ] || rc=$step_rc
  fi
fi
awk '/tests passed, .* failed out of/ { failed = $(NF - 5); total = $NF }
     /^The following tests did not run:/ { notrun = 1; next }
     notrun && /^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$/ { skipped++; next }
     notrun { notrun = 0 }
     END { if (total != "") printf "tests: %d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped }' "$main_log"
rm -f "$main_log"
exit "$rc"
