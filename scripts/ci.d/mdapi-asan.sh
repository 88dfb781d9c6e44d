#!/usr/bin/env bash
# The market-data API under ASan+UBSan: its tests (label "mdapi": unit, the
# shared library's exports, end to end against the loopback front and the
# multicast feeder), the client layer's front book, name-server answer and
# login record tests, the multicast socket and map tests, and the replay of
# the mdapi fuzz corpus. Only the folders they need are built. MdFixture
# (qjova_core_test) is the desk core's market-data adapter, not this
# library's: it runs in desk-tsan, and the desk core is not built here.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan jqmdapi_test jqmdapi jqmdapi_link_probe testing_mdkit_mdapi_e2e_test testing_tradequery_mdapi_nameserver_test
# ci: build asan testing_mdkit_mdapi_bounded_test mdfront kirv_multicast_n_test kirv_datastruct_test mdapi_fuzz jqclientapi_test
build=$(ci_build asan)
ci_ctest "$build" -R "^(Md|OfflineSession|MulticastSessionTest|jqmdapi_exports|Multicast|TypedMap|Map\.|mdapi_fuzz|FrontBook|NameServerAnswer|LoginRecord)" -E '^MdFixture\.' \
  --output-on-failure -j "$ci_jobs"
