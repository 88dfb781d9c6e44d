#!/usr/bin/env bash
# The trader API's tests (label "traderapi") and the client layer's under it
# (label "clientapi") under ASan+UBSan, with the dispatch fuzzer's corpus
# replay, and again under ThreadSanitizer. Only the folders they need are
# built, in the ASan and TSan folders the other sanitizer steps share (the
# framework and dictionary compile once each).
set -euo pipefail
cd "$(dirname "$0")/../.."
only="platform;source;protocol;clientapi;traderapi;mdapi;testing;fuzz"
targets=(jqtraderapi_unit_test jqtraderapi_e2e_test jqtraderapi_e2e_process_test jq_clientapi_test
         jqtraderapi_records_test orv_netif_test orv_tradefront_main jqtraderapi_e2e_client
         jqtraderapi_query_e2e_test jqtraderapi_nameserver_test jqtraderapi_bounded_memory_test)

build=build/ci-asan
cmake --preset asan -B "$build" -DORVANTA_ONLY="$only" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" traderapi_dispatch_fuzz
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir "$build" -L '^(traderapi|clientapi)$' -E jqtraderapi_install --output-on-failure -j "$(nproc)"
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir "$build" -R '^traderapi_dispatch_fuzz' --output-on-failure

build=build/ci-tsan
cmake --preset tsan -B "$build" -DORVANTA_ONLY="platform;source;protocol;clientapi;traderapi;mdapi;testing;dbf;desk" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -L '^(traderapi|clientapi)$' -E jqtraderapi_install --output-on-failure -j "$(nproc)"
