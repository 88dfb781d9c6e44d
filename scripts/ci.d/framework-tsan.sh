#!/usr/bin/env bash
# The framework's tests (label "framework") once more under ThreadSanitizer.
# Only the source folder and the platform parts it uses are built, in the
# TSan folder the sanitizer steps share.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build tsan source/all platform/os/all platform/channel/all platform/netif/all
build=$(ci_build tsan)
ci_ctest "$build" -L framework --output-on-failure -j "$ci_jobs"
