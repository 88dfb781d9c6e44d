#!/usr/bin/env bash
# Installs what is needed, builds, and runs every benchmark; each prints its
# figures beside a baseline measured in the same run. One that fails (or
# could not measure what it owes) does not keep the rest from running; the
# script then ends with 1, naming it.
#
#   bash scripts/bench.sh
#
# It takes no options: --help prints this text, and any other argument is
# refused (status 2) before anything is installed or built.
set -euo pipefail
. "$(dirname "$0")/lib/no-options.sh" "$@"
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
failed=()
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" || failed+=("${b##*/}")
done
if ((${#failed[@]})); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
