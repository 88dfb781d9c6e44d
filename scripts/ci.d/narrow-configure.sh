#!/usr/bin/env bash
# A build narrowed with ORVANTA_ONLY must configure: every bench and fuzz
# folder whose area is left out drops out (orvanta_needs) instead of linking
# a library that is not there. Configure only; nothing is built.
# ci: bound 120
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/ci-narrow
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DORVANTA_ONLY="platform;bench;fuzz" >/dev/null
