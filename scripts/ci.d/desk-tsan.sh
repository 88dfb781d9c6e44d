#!/usr/bin/env bash
# The desk core's tests (label "desk": platform layer with its process calls,
# zqmapi, core with its stress of callbacks against readers) once more under
# ThreadSanitizer, and
# the order desk's query chain, whose fake trader API answers on its own
# thread. Only the targets those tests need are built, in the TSan folder
# the sanitizer steps share.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build tsan platform_desk_test platform_process_test qjova_zqmapi_test qjova_core_test qjova_ui_lists_test desk_settings_doc
build=$(ci_build tsan)
ci_ctest "$build" -L '^desk$' --output-on-failure -j "$ci_jobs"
"$build"/desk/ui/qjova_ui_lists_test
