#!/usr/bin/env bash
# The real desk program against the offline exchange on a virtual display,
# driven by the scripted session (the release build that test.sh made); fails
# when a step fails. The steps are shared between three sessions that run at
# once, each with its own display, exchange and desk folder (--part): the
# session mostly waits, and one alone (800 s), then two (500-600 s), came
# close to the CI's longest path.
# Screenshots and output stay in build/ci-desk-session as artifacts. Every wait
# in it is bounded and waits for what it looks for (steps.txt gives each
# step's time and the load), so the limit only catches a command that hangs,
# and a busy machine still meets it.
# ci: alongside
set -euo pipefail
cd "$(dirname "$0")/../.."
parts=3
pids=()
rm -rf build/ci-desk-session
mkdir -p build/ci-desk-session
for k in $(seq 1 "$parts"); do
  timeout -k 10 1500 bash scripts/desk-session.sh --build build/release \
    --out "build/ci-desk-session/$k" --part "$k/$parts" >"build/ci-desk-session/part-$k.log" 2>&1 &
  pids+=($!)
done
status=0
for k in $(seq 1 "$parts"); do
  rc=0
  wait "${pids[$((k - 1))]}" || rc=$?
  echo "== desk session, part $k of $parts (exit $rc)"
  cat "build/ci-desk-session/part-$k.log"
  ((rc == 0)) || status=1
done
exit "$status"
