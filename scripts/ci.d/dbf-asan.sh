#!/usr/bin/env bash
# qjDBF under AddressSanitizer and UBSan: its unit tests (they truncate, flip
# and lie about lengths in table files) and the table fuzzer's corpus replay;
# the desk's settings-file fuzzer shares the build and replays its corpus too.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
# ci: build asan platform_mfc_test platform_sysinfo_test qjdbf_unit_test qjdbf_interop_test dbf_fuzz desk_fuzz
dir=$(ci_build asan)
ctest --test-dir "$dir" -R "^(CString|MfcFile|Variant|MessageBox|Sysinfo|ZkObject|DbfCodec|DbfTable|DbfCursor|DbfIndex|DbfAppend|DbfFixture|DbfInterop|dbf_fuzz|desk_fuzz)" \
  --output-on-failure -j "$(nproc)"
