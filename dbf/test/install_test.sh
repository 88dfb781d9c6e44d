#!/usr/bin/env bash
# Installs qjDBF and orv_mfc from a build folder into a scratch prefix and
# builds a program against them twice: through the CMake package and through
# pkg-config.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/install-checks.sh"
install_checks qjDBF_install
build=$1
consumer=$2
prefix=$(mktemp -d /tmp/qjdbf-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
for component in orv_mfc qjDBF; do
  cmake --install "$build" --prefix "$prefix/usr" --component "$component" >/dev/null
done
for header in dbf_file.h dbf_format.h qjdbf_export.h zk_object.h; do
  install_need_file "$prefix/usr/include/qjDBF/$header"
done
for header in cfile.h cstring.h message_box.h mfc_types.h variant.h; do
  install_need_file "$prefix/usr/include/orv_mfc/$header"
done
library=$(install_find_first "$prefix/usr" 'libqjDBF.so*')
libdir=$(dirname "$library")
[ -e "$libdir/liborv_mfc.so" ] || install_fail "no liborv_mfc.so beside $library"

cmake -S "$consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer" >"$prefix/consumer.log" ||
  { cat "$prefix/consumer.log" >&2; install_fail "the consumer does not build through the CMake package"; }
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer" "$prefix" ||
  install_fail "the consumer built through the CMake package ends with $?"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$prefix/pc_consumer" "$consumer/main.cpp" $(pkg-config --cflags --libs qjDBF) ||
  install_fail "the consumer does not build through pkg-config"
LD_LIBRARY_PATH="$libdir" "$prefix/pc_consumer" "$prefix" ||
  install_fail "the consumer built through pkg-config ends with $?"
echo "installed library, CMake package and pkg-config file work"
