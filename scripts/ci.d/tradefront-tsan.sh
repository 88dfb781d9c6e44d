#!/usr/bin/env bash
# The loopback trading front's tests once more under ThreadSanitizer: its book
# is read from test threads while the front's reactor writes it. Only the
# front and what it links are built, in the TSan folder the sanitizer steps
# share.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build tsan testing_tradefront_test tradefront fronts
build=$(ci_build tsan)
ci_ctest "$build" -L '^tradefront$' --output-on-failure -j "$ci_jobs"
