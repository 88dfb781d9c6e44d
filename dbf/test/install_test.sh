#!/usr/bin/env bash
# Installs qjDBF and orv_mfc from a build folder into a scratch prefix and
# builds a program against them twice: through the CMake package and through
# pkg-config.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1
consumer=$2
prefix=$(mktemp -d /tmp/qjdbf-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
for component in orv_mfc qjDBF; do
  cmake --install "$build" --prefix "$prefix/usr" --component "$component" >/dev/null
done
for header in dbf_file.h dbf_format.h qjdbf_export.h zk_object.h; do
  test -f "$prefix/usr/include/qjDBF/$header"
done
for header in cfile.h cstring.h message_box.h mfc_types.h variant.h; do
  test -f "$prefix/usr/include/orv_mfc/$header"
done
libdir=$(dirname "$(find "$prefix/usr" -name 'libqjDBF.so*' | head -1)")
test -e "$libdir/liborv_mfc.so"

cmake -S "$consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer" "$prefix"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
c++ -std=c++20 -o "$prefix/pc_consumer" "$consumer/main.cpp" $(pkg-config --cflags --libs qjDBF)
LD_LIBRARY_PATH="$libdir" "$prefix/pc_consumer" "$prefix"
echo "installed library, CMake package and pkg-config file work"
