#!/usr/bin/env bash
# The trader API's tests (label "traderapi") and the client layer's under it
# (label "clientapi") under ASan+UBSan, with the dispatch fuzzer's corpus
# replay (traderapi-tsan.sh runs them under ThreadSanitizer), the test kit's
# own (label "kit": how it judges the fronts those tests start), and what
# the offline exchange's fronts refuse (FrontsRefuse): the fronts they start
# end on SIGTERM and are checked for leaks there. Only the folders they need
# are built, in the ASan folder the other sanitizer steps share (the
# framework and dictionary compile once).
# ci: bound 450
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan jqtraderapi_unit_test jqtraderapi_e2e_test jqtraderapi_e2e_process_test jqclientapi_test
# ci: build asan jqclientapi_probe_test jqtraderapi_records_test platform_netif_test tradefront jqtraderapi_e2e_client
# ci: build asan jqtraderapi_query_e2e_test jqtraderapi_nameserver_test jqtraderapi_bounded_memory_test
# ci: build asan traderapi_fuzz
# ci: build asan testing_qvexpeer_child_process_test child_standin testing_tradequery_refusals_test fronts

build=$(ci_build asan)
ci_ctest "$build" -L '^(traderapi|clientapi|kit)$' -E jqtraderapi_install --output-on-failure -j "$ci_jobs"
ci_ctest "$build" -R '^FrontsRefuse' --output-on-failure -j "$ci_jobs"
ci_ctest "$build" -R '^traderapi_fuzz' --output-on-failure
