#!/usr/bin/env bash
# The two API libraries installed the way a Debian package lays them out
# (library folder lib/x86_64-linux-gnu): programs built through the CMake
# packages and the pkg-config files must still find headers and libraries.
# In a tree of its own (build/ci-multiarch), configured as the release tree
# but with that library folder, where only the two libraries are built: CI's
# compiler cache has their files from the release tree (its paths are the
# same below the clone), which this step leaves as it is, so that it runs
# beside the lanes that read that tree.
# ci: bound 360
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/ci-multiarch
cmake --preset release -B "$build" -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu >/dev/null
cmake --build "$build" -j "$(nproc)" --target jqtraderapi jqmdapi
ctest --test-dir "$build" --no-tests=error -R '^(jqtraderapi|jqmdapi)_install$' --output-on-failure -j 2
