#!/usr/bin/env bash
# qjDBF under AddressSanitizer and UBSan: its unit tests (they truncate, flip
# and lie about lengths in table files) and the table fuzzer's corpus replay;
# the desk's settings-file fuzzer shares the build and replays its corpus too.
# The message box is the stand-ins' (MessageBoxTest); the window layer's
# MessageBoxService (platform_wnd_test) is left out: it shows Qt dialogs, which
# have nothing of the table files, and would bring Qt widget code into the
# ASan tree.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan platform_mfc_test platform_sysinfo_test qjdbf_unit_test qjdbf_interop_test dbf_fuzz desk_fuzz
dir=$(ci_build asan)
ci_ctest "$dir" -R "^(CString|MfcFile|Variant|MessageBoxTest\.|Sysinfo|ZkObject|DbfCodec|DbfTable|DbfCursor|DbfIndex|DbfAppend|DbfFixture|DbfInterop|dbf_fuzz|desk_fuzz)" \
  --output-on-failure -j "$ci_jobs"
