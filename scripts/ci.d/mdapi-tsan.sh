#!/usr/bin/env bash
# The market-data API's threaded tests under ThreadSanitizer: the API object
# and sessions, the name-server lookup, end to end against the loopback front and the multicast
# feeder. Only these targets are built.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci-tsan
cmake --preset tsan -B "$build" -DORVANTA_ONLY="platform;source;protocol;clientapi;traderapi;mdapi;testing;dbf;desk" >/dev/null
cmake --build "$build" -j "$(nproc)" --target jqmdapi_test mdapi_e2e_test mdapi_nameserver_test mdapi_bounded_test mdfront
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -R "^(Md|OfflineSession|MulticastSessionTest)" --output-on-failure -j "$(nproc)"
