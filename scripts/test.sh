#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
# Extra checks (sanitizer runs, fuzz corpus replays) live in scripts/ci.d/
# and run first, so that the closing lines are the main test run's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  bash "$step"
done
# A failed test is run once more before it fails the run: a few session tests
# wait on a freed loopback port or a timer, and on a loaded machine another
# test can take the port first. A fault that repeats still fails.
ctest --preset release --repeat until-pass:2
