#!/usr/bin/env bash
# qjDBF under AddressSanitizer and UBSan: its unit tests (they truncate, flip
# and lie about lengths in table files) and the table fuzzer's corpus replay;
# the desk's settings-file fuzzer shares the build and replays its corpus too.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/ci-builds.sh
dir=$(ci_build asan orv_mfc_test orv_sysinfo_test qjdbf_unit_test qjdbf_interop_test dbf_table_fuzzer profile_fuzzer)
ctest --test-dir "$dir" -R "^(CString|MfcFile|Variant|MessageBox|Sysinfo|ZkObject|DbfCodec|DbfTable|DbfCursor|DbfIndex|DbfAppend|DbfFixture|DbfInterop|dbf_table_fuzzer|profile_fuzzer)" \
  --output-on-failure -j "$(nproc)"
