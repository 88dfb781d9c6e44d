#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
# Extra checks (sanitizer runs, fuzz corpus replays) live in scripts/ci.d/
# and run first, so that the closing lines are the main test run's.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
timed() {
  local t=$SECONDS
  "$@"
  echo "== $* took $((SECONDS - t)) s (at $((SECONDS - start)) s)"
}
timed bash scripts/setup.sh
timed bash scripts/build.sh release
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  timed bash "$step"
done
timed ctest --preset release
