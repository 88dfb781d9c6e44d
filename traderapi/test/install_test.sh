#!/usr/bin/env bash
# Installs jqtraderapi from a build folder into a scratch prefix and builds a
# program against it twice: through the CMake package and through pkg-config;
# then once more by the README's pkg-config line, and runs that from a copy
# of the runtime files alone.
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
here=$(dirname "$0")
. "$here/../../scripts/lib/install-checks.sh"
. "$here/../../scripts/lib/runtime-copy-check.sh"
install_checks jqtraderapi_install
build=$1
consumer=$2
prefix=$(mktemp -d /tmp/jqtraderapi-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" --component jqtraderapi --strip >/dev/null
for header in trader_api.h jq_common_records.h jq_trader_records.h; do
  install_need_file "$prefix/usr/include/jqtraderapi/$header"
done
library=$(install_find_first "$prefix/usr" 'libjqtraderapi.so*')
libdir=$(dirname "$library")

install_check_headers_alone "$prefix/usr/include/jqtraderapi"

# Both include forms, through the CMake package, whose target names each
# folder once.
targets=$(install_find_first "$prefix/usr" jqtraderapiTargets.cmake)
install_check_include_dirs "$targets"
# The consumer names no C++ standard and its compiler defaults to C++14
# here: the C++17 it uses (cxx17.cpp) must come from the library's target.
cmake -S "$consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DCMAKE_CXX_FLAGS=-std=gnu++14 >/dev/null
cmake --build "$prefix/consumer" >"$prefix/consumer.log" ||
  { cat "$prefix/consumer.log" >&2; install_fail "the consumer does not build through the CMake package"; }
LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer" ||
  install_fail "the consumer built through the CMake package ends with $?"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
install_check_pkg_config jqtraderapi "$libdir" trader_api.h
# main.cpp includes <jqtraderapi/trader_api.h>, short_form.cpp "trader_api.h".
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++17 -o "$prefix/pc_consumer" "$consumer/main.cpp" "$consumer/short_form.cpp" \
  $(pkg-config --cflags --libs jqtraderapi) ||
  install_fail "the consumer does not build through pkg-config"
LD_LIBRARY_PATH="$libdir" "$prefix/pc_consumer" ||
  install_fail "the consumer built through pkg-config ends with $?"

# The README's pkg-config line builds a program that runs from a copy of
# the runtime files alone.
runtime_copy_check jqtraderapi "$here/../README.md" "$prefix" "$libdir" "$consumer/main.cpp"
echo "installed library, CMake package and pkg-config file work"
