#!/usr/bin/env bash
# Installs jqmdapi from a build folder into a scratch prefix and builds a
# program against it twice: through the CMake package and through pkg-config;
# then once more by the README's pkg-config line, and runs that from a copy
# of the runtime files alone.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1
consumer=$2
prefix=$(mktemp -d /tmp/jqmdapi-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" --component jqmdapi --strip >/dev/null
for header in md_api.h jq_common_records.h jq_md_records.h; do
  test -f "$prefix/usr/include/jqmdapi/$header"
done
libdir=$(dirname "$(find "$prefix/usr" -name 'libjqmdapi.so*' | head -1)")

# Each public header compiles alone and strictly from its own folder: it
# needs no header of the project's insides.
for header in "$prefix/usr/include/jqmdapi"/*.h; do
  echo "#include \"$(basename "$header")\"" |
    c++ -std=c++17 -x c++ -fsyntax-only -Wall -Wextra -Werror -Wpedantic -I"$prefix/usr/include/jqmdapi" -
done

# Both include forms, through the CMake package, whose target names each
# folder once.
targets=$(find "$prefix/usr" -name jqmdapiTargets.cmake)
dirs=$(sed -n 's/^ *INTERFACE_INCLUDE_DIRECTORIES "\(.*\)"$/\1/p' "$targets" | tr ';' '\n')
test "$(printf '%s\n' "$dirs" | sort | uniq -d)" = ""
printf '%s\n' "$dirs" | grep -qx '${_IMPORT_PREFIX}/include'
# The consumer names no C++ standard and its compiler defaults to C++14
# here: the C++17 it uses (cxx17.cpp) must come from the library's target.
cmake -S "$consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DCMAKE_CXX_FLAGS=-std=gnu++14 >/dev/null
cmake --build "$prefix/consumer" >"$prefix/consumer.log" || { cat "$prefix/consumer.log" >&2; exit 1; }
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The pkg-config file finds the installed folders from where it lies,
# whatever the library folder is called (lib, lib/x86_64-linux-gnu).
test "$(realpath "$(pkg-config --variable=libdir jqmdapi)")" = "$(realpath "$libdir")"
test -f "$(pkg-config --variable=includedir jqmdapi)/md_api.h"
# main.cpp includes <jqmdapi/md_api.h>, short_form.cpp "md_api.h".
c++ -std=c++17 -o "$prefix/pc_consumer" "$consumer/main.cpp" "$consumer/short_form.cpp" $(pkg-config --cflags --libs jqmdapi)
LD_LIBRARY_PATH="$libdir" "$prefix/pc_consumer"

# The README's pkg-config line builds a program that runs from a copy of
# the runtime files alone.
. "$(dirname "$0")/../../scripts/lib/runtime-copy-check.sh"
runtime_copy_check jqmdapi "$(dirname "$0")/../README.md" "$prefix" "$libdir" "$consumer/main.cpp"
echo "installed library, CMake package and pkg-config file work"
