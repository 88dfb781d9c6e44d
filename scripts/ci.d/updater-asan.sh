#!/usr/bin/env bash
# The updater's tests again under AddressSanitizer and UBSan: its transfers,
# INI handling and package checks take input from servers and files.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan updater/all
dir=$(ci_build asan)
ctest --test-dir "$dir" -L updater -j "$(nproc)" --output-on-failure
