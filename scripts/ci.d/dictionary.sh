#!/usr/bin/env bash
# The dictionary's tests under ASan/UBSan: registration writes fixed fields of
# 981 descriptors at load, where an overrun would go unnoticed in a plain build.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/ci-dictionary-asan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=address \
  -DORVANTA_ONLY="source;protocol" >/dev/null
cmake --build "$dir" --target protocol_dictionary_test -j "$(nproc)"
ctest --test-dir "$dir" -L dictionary --output-on-failure -j "$(nproc)"
