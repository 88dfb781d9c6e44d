#!/usr/bin/env bash
# The two API libraries installed the way a Debian package lays them out
# (library folder lib/x86_64-linux-gnu): programs built through the CMake
# packages and the pkg-config files must still find headers and libraries.
# The release build is only reconfigured for its install tests (nothing is
# compiled again) and put back afterwards; so it runs alone, before the
# lanes list and run the release tree's tests.
# ci: after-build
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/release
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
trap 'cmake "$build" -DCMAKE_INSTALL_LIBDIR="${libdir:-lib}" >/dev/null' EXIT
cmake "$build" -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu >/dev/null
ctest --test-dir "$build" --no-tests=error -R '^(jqtraderapi|jqmdapi)_install$' --output-on-failure -j 2
