#!/usr/bin/env bash
# The dictionary's tests under ASan/UBSan: registration writes fixed fields of
# 981 descriptors at load, where an overrun would go unnoticed in a plain build.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan protocol_dictionary_test
dir=$(ci_build asan)
ci_ctest "$dir" -L dictionary --output-on-failure -j "$ci_jobs"
