#!/usr/bin/env bash
# The updater's tests again under AddressSanitizer and UBSan: its transfers,
# INI handling and package checks take input from servers and files; and the
# platform file calls it writes through (label updater too).
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan updater/all platform_files_test
dir=$(ci_build asan)
ci_ctest "$dir" -L updater -j "$ci_jobs" --output-on-failure
