#!/usr/bin/env bash
# The compiler launcher of CI's trees (scripts/lib/compiler-cache.sh):
# ccache, once each path of the clone that follows -Xclang is made relative
# to the build folder, as ccache makes the paths it knows when base_dir is
# set. CMake gives clang a precompiled header through -Xclang (-include):
# left absolute, the clone's own path would be hashed, and no other clone
# would hit the header nor any file compiled with it.
set -euo pipefail
base=${CCACHE_BASEDIR:-}
if [ -n "$base" ] && [[ $PWD/ == "$base"/* ]]; then
  up=${PWD#"$base"}
  dots=
  while [ -n "$up" ]; do
    up=${up%/*}
    dots+=../
  done
  args=()
  after=
  for arg; do
    if [ "$after" = -Xclang ] && [[ $arg == "$base"/* ]]; then
      arg=$dots${arg#"$base"/}
    fi
    args+=("$arg")
    after=$arg
  done
  set -- "${args[@]}"
fi
# A clang precompiled header names the header it was made from by its full
# path: one the cache made in another clone would send this clone's
# compiles to that clone's header, or fail once it is gone. It is made here.
for arg; do
  [ "$arg" != -emit-pch ] || exec "$@"
done
exec ccache "$@"
