#!/usr/bin/env bash
# The desk's key models under AddressSanitizer and UBSan: they cut and splice
# field texts at positions that come from keys and selections. (The widgets
# only bind them; they stay out of this step to keep CI short.)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/ci-desk-ui-asan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=address \
  -DORVANTA_ONLY="platform;desk" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target qjova_ui_logic_test
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  "$dir"/desk/ui/qjova_ui_logic_test
