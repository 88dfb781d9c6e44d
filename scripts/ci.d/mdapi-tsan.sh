#!/usr/bin/env bash
# The market-data API's threaded tests under ThreadSanitizer: the API object
# and sessions, the name-server lookup, end to end against the loopback front and the multicast
# feeder. Only these targets are built. MdFixture (qjova_core_test) is the
# desk core's market-data adapter, not this library's: desk-tsan runs it.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build tsan jqmdapi_test testing_mdkit_mdapi_e2e_test testing_tradequery_mdapi_nameserver_test testing_mdkit_mdapi_bounded_test mdfront
build=$(ci_build tsan)
ci_ctest "$build" -R "^(Md|OfflineSession|MulticastSessionTest)" -E '^MdFixture\.' --output-on-failure -j "$ci_jobs"
