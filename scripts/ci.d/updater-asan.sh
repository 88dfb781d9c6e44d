#!/usr/bin/env bash
# The updater's tests again under AddressSanitizer and UBSan: its transfers,
# INI handling and package checks take input from servers and files. Its
# file and process calls live in platform/, built with it.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/ci-updater-asan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=address -DORVANTA_ONLY="platform;updater" \
  >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" -L updater -j "$(nproc)" --output-on-failure
