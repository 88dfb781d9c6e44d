#!/usr/bin/env bash
# The connected framework under ASan+UBSan: its tests, the flows' under it, and
# the channel receive fuzzer's corpus replay (label "fuzz"). Only the folders
# they need are built, in the ASan folder the sanitizer steps share.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan kirv_qvex_session_test kirv_channel_test platform_channel_test kirv_flow_test kirv_qvex_test channel_fuzz
build=$(ci_build asan)
ci_ctest "$build" -R "^(TcpQvex|PlainAndScrambled|BatchReader|QvexPeer\.|CachedFlow|Producer\.|QvexFlow|ChannelReactor|BusyWindow|Url\.|Scramble|CheckTree|WakeupFd|DeadPeer|channel_fuzz)" \
  --output-on-failure -j "$ci_jobs"
