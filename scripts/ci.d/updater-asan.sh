#!/usr/bin/env bash
# The updater's tests again under AddressSanitizer and UBSan: its transfers,
# INI handling and package checks take input from servers and files.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
dir=$(ci_build asan updater/all)
ctest --test-dir "$dir" -L updater -j "$(nproc)" --output-on-failure
