#!/usr/bin/env bash
# Installs jqmdapi from a build folder into a scratch prefix and builds a
# program against it twice: through the CMake package and through pkg-config.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1
consumer=$2
prefix=$(mktemp -d /tmp/jqmdapi-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" --component jqmdapi >/dev/null
for header in md_api.h jq_common_records.h jq_md_records.h; do
  test -f "$prefix/usr/include/jqmdapi/$header"
done
libdir=$(dirname "$(find "$prefix/usr" -name 'libjqmdapi.so*' | head -1)")

cmake -S "$consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
c++ -std=c++17 -o "$prefix/pc_consumer" "$consumer/main.cpp" $(pkg-config --cflags --libs jqmdapi)
LD_LIBRARY_PATH="$libdir" "$prefix/pc_consumer"
echo "installed library, CMake package and pkg-config file work"
