#!/usr/bin/env bash
# The loopback trading front's tests once more under ThreadSanitizer: its book
# is read from test threads while the front's reactor writes it. Only the
# front and what it links are built, in the TSan folder the sanitizer steps
# share.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci-tsan
cmake --preset tsan -B "$build" -DORVANTA_ONLY="platform;source;protocol;clientapi;traderapi;mdapi;testing;dbf;desk" >/dev/null
cmake --build "$build" --target orv_tradefront_test orv_tradefront_main orv_fronts_main -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -L '^tradefront$' --output-on-failure -j "$(nproc)"
