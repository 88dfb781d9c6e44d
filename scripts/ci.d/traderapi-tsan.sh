#!/usr/bin/env bash
# The trader API's tests (label "traderapi") and the client layer's under it
# (label "clientapi") under ThreadSanitizer (traderapi-asan.sh runs them
# under ASan+UBSan), with the test kit's own (label "kit": how it judges the
# fronts those tests start), in the TSan folder the other sanitizer steps
# share.
# ci: bound 450
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build tsan jqtraderapi_unit_test jqtraderapi_e2e_test jqtraderapi_e2e_process_test jqclientapi_test
# ci: build tsan jqclientapi_probe_test jqtraderapi_records_test platform_netif_test tradefront jqtraderapi_e2e_client
# ci: build tsan jqtraderapi_query_e2e_test jqtraderapi_nameserver_test jqtraderapi_bounded_memory_test
# ci: build tsan testing_qvexpeer_child_process_test child_standin

build=$(ci_build tsan)
ci_ctest "$build" -L '^(traderapi|clientapi|kit)$' -E jqtraderapi_install --output-on-failure -j "$ci_jobs"
