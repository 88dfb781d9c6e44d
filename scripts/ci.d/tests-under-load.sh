#!/usr/bin/env bash
# The release build's tests once more beside a busy loop per CPU, twice as
# many at once as CPUs (scripts/test-under-load.sh): a test that depends on
# how fast another thread runs fails here, on any machine, instead of now and
# then on a busy one. One run of each, about a minute and a half; the script
# with --repeat 5 hunts a rarer failure.
# ci: bound 450
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/test-under-load.sh --repeat 1
