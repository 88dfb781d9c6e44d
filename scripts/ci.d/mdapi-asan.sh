#!/usr/bin/env bash
# The market-data API under ASan+UBSan: its tests (label "mdapi": unit, the
# shared library's exports, end to end against the loopback front and the
# multicast feeder), the client layer's front book, name-server answer and
# login record tests, the multicast socket and map tests, and the replay of
# the mdapi fuzz corpus. Only the folders they need are built.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci-asan
cmake --preset asan -B "$build" -DORVANTA_ONLY="platform;source;protocol;clientapi;traderapi;mdapi;testing;fuzz" >/dev/null
cmake --build "$build" -j "$(nproc)" --target jqmdapi_test jqmdapi jqmdapi_link_probe mdapi_e2e_test mdapi_nameserver_test \
  mdapi_bounded_test mdfront kirv_multicast_test kirv_datastruct_test mdapi_fuzz jq_clientapi_test
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir "$build" -R "^(Md|OfflineSession|MulticastSessionTest|jqmdapi_exports|Multicast|TypedMap|Map\.|mdapi_fuzz|FrontBook|NameServerAnswer|LoginRecord)" \
  --output-on-failure -j "$(nproc)"
