#!/usr/bin/env bash
# The real desk program against the offline exchange on a virtual display,
# driven by the scripted session (the release build that test.sh made); fails
# when a step fails. Screenshots stay in build/ci-desk-session as artifacts.
# Its 42 steps take about 10 minutes at a load of 5 on 8 CPUs; 33 of them
# took 5.5 minutes on an idle machine, 8 beside a busy loop per CPU, 11 at a
# load of 33 and 15 at a load of 40 to 50 (steps.txt gives each step's
# time); every wait in it is bounded, so the limit only catches a command
# that hangs, and a busy machine still meets it.
# ci: alongside
set -euo pipefail
cd "$(dirname "$0")/../.."
timeout -k 10 1500 bash scripts/desk-session.sh --build build/release --out build/ci-desk-session
