#!/usr/bin/env bash
# The desk's key models under AddressSanitizer and UBSan: they cut and splice
# field texts at positions that come from keys and selections. (The widgets
# only bind them; they stay out of this step to keep CI short.)
# ci: bound 120
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan qjova_ui_logic_test
dir=$(ci_build asan)
"$dir"/desk/ui/qjova_ui_logic_test
