#!/usr/bin/env bash
# The desk core's tests (label "desk": platform layer, zqmapi, core with its
# stress of callbacks against readers) once more under ThreadSanitizer, and
# the order desk's query chain, whose fake trader API answers on its own
# thread. Only the targets those tests need are built, in the TSan folder
# the sanitizer steps share.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci-tsan
cmake --preset tsan -B "$build" -DORVANTA_ONLY="platform;source;protocol;clientapi;traderapi;mdapi;testing;dbf;desk" >/dev/null
cmake --build "$build" -j "$(nproc)" --target orv_desk_platform_test zqmapi_test qjova_core_test qjova_ui_lists_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -L '^desk$' --output-on-failure -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$build"/desk/ui/qjova_ui_lists_test
