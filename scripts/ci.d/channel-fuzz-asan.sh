#!/usr/bin/env bash
# The connected framework under ASan+UBSan: its tests, the flows' under it, and
# the channel receive fuzzer's corpus replay (label "fuzz"). Only the folders
# they need are built, in a folder of their own.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci-channel-asan
cmake --preset asan -B "$build" -DORVANTA_ONLY="platform;source;testing;fuzz" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kirv_qvex_session_test kirv_channel_test platform_channel_test kirv_flow_test kirv_qvex_test channel_fuzz
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir "$build" -R "^(TcpQvex|PlainAndScrambled|BatchReader|QvexPeer\.|CachedFlow|Producer\.|QvexFlow|ChannelReactor|BusyWindow|Url\.|Scramble|CheckTree|WakeupFd|DeadPeer|channel_fuzz)" \
  --output-on-failure -j "$(nproc)"
