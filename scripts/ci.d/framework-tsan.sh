#!/usr/bin/env bash
# The framework's tests (label "framework") once more under ThreadSanitizer.
# Only the platform and source folders are built, in a folder of their own so
# that a full tsan build elsewhere keeps its settings.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/tsan-framework
cmake --preset tsan -B "$build" -DORVANTA_ONLY="platform;source;testing" >/dev/null
cmake --build "$build" -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -L framework --output-on-failure -j "$(nproc)"
