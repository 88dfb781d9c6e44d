# Sourced by scripts/test.sh: CI's compiler cache. ccache (installed by the
# set-up) serves every compile of CI's trees (release, ASan, TSan) from
# /var/cache/orvanta-ccache, kept outside the clone as a CI service keeps
# its cache, so that a machine that has run CI before compiles only what
# changed, from a clone in any folder:
# - base_dir, the clone's top: the paths of the clone in a compile's
#   arguments are hashed relative to its build folder (ccache makes them
#   so; those it does not know, clang's through -Xclang, the launcher
#   does, scripts/lib/ccache-launcher.sh);
# - hash_dir off: the build folder's own path is not hashed either (it is
#   only written into the debug information, which then names the folder
#   of the clone that compiled it first);
# - depend mode: a miss runs no preprocessor of ccache's own (a first run,
#   which misses everything, costs little more than without a cache);
# - sloppiness: the precompiled headers of the test programs (GCC's; clang
#   makes its own in each clone, ccache-launcher.sh) are cached
#   and used (pch_defines, time_macros), and a header's times are not
#   compared, only its contents (a fresh clone's files are all new).
# A tree takes the launcher when it is first configured (CMake reads
# CMAKE_<LANG>_COMPILER_LAUNCHER from the environment then): the README's
# commands run as written. Where ccache is missing or its folder cannot be
# written, nothing changes.
compiler_cache() {
  local top=$1 dir=${CCACHE_DIR:-/var/cache/orvanta-ccache}
  command -v ccache >/dev/null || return 0
  mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ] || return 0
  export CCACHE_DIR=$dir CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # The three trees take about 1 GB.
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  export CMAKE_C_COMPILER_LAUNCHER=$top/scripts/lib/ccache-launcher.sh
  export CMAKE_CXX_COMPILER_LAUNCHER=$top/scripts/lib/ccache-launcher.sh
}
