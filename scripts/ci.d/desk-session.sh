#!/usr/bin/env bash
# The real desk program against the offline exchange on a virtual display,
# driven by the scripted session (the release build that test.sh made); fails
# when a step fails. The steps are shared between eight sessions that run at
# once, each with its own display, exchange and desk folder (--part); the
# scenario files go one at a time to whichever session is free (--deal), so
# that one held by long scenarios takes fewer. The sessions mostly wait on
# the desk and the fronts: three dealt files in turn and took 542 s in CI,
# the part with the longest files setting the time; the files' steps take
# 1500-1750 s in all, 30 s of each part goes to its start and login.
# Screenshots and output stay in build/ci-desk-session as artifacts. Every wait
# in it is bounded and waits for what it looks for (steps.txt gives each
# step's time and the load), so the limit only catches a command that hangs,
# and a busy machine still meets it.
# The lane fails when a part fails, when the parts together passed no
# scenario step, and when they ran other than each step the scenario files
# register once (each part's last line counts the steps that passed, that
# ran and that the files register), so that no step drops out unseen (a
# step function no line registers fails each session). A skipped step ran:
# it skips only when what it builds on is not there, and fails no lane. Each
# part has 1500 s (eight took 233 s at once beside a sanitizer build and
# its steps, a load of 15 to 30, their steps 162 to 225 s each); the step's
# bound comes after that (and the parts' 10 s to end), so that a part that
# hangs is named by its own.
# It starts once the programs the sessions run are built (the desk, the
# exchange's and the session's own), while the release build goes on.
# ci: alongside
# ci: needs qjOVA fronts mdfront mdfeeder desk_captcha_read desk_text_find desk_close_window desk_xwd_cut
# ci: bound 1560
set -euo pipefail
cd "$(dirname "$0")/../.."
parts=8
# The files whose steps took longest in CI, dealt first: one of them dealt
# late held its part well past the others.
first=()
for f in 67-refusal-reasons.sh 71-stall-hours.sh 70-market-data-pane.sh 82-query-silent-at-login.sh 64-double-click-row.sh \
  62-new-trading-day.sh 76-funds-after-outage.sh 65-status-message.sh; do
  first+=(--first "$f")
done
pids=()
rm -rf build/ci-desk-session
mkdir -p build/ci-desk-session
for k in $(seq 1 "$parts"); do
  timeout -k 10 1500 bash scripts/desk-session.sh --build build/release --out "build/ci-desk-session/$k" \
    --part "$k/$parts" --deal build/ci-desk-session/deal "${first[@]}" >"build/ci-desk-session/part-$k.log" 2>&1 &
  pids+=($!)
done
status=0
passed=0
ran=0
registered=0
for k in $(seq 1 "$parts"); do
  rc=0
  wait "${pids[$((k - 1))]}" || rc=$?
  echo "== desk session, part $k of $parts (exit $rc)"
  cat "build/ci-desk-session/part-$k.log"
  ((rc == 0)) || status=1
  counts=$(sed -n 's/^desk-session: scenario steps passed: \([0-9]*\) of \([0-9]*\) run (\([0-9]*\) registered)$/\1 \2 \3/p' \
    "build/ci-desk-session/part-$k.log" | tail -n1)
  read -r p r n <<<"${counts:-0 0 0}"
  passed=$((passed + p))
  ran=$((ran + r))
  # Every part registers the same steps; one that ended early told none.
  ((n <= registered)) || registered=$n
done
if ((passed == 0)); then
  echo "desk-session (CI): no scenario step passed in the $parts parts" >&2
  status=1
fi
if ((ran != registered)); then
  echo "desk-session (CI): the $parts parts ran $ran scenario steps, the scenario files register $registered" >&2
  status=1
fi
exit "$status"
