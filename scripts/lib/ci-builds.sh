# Sourced by the sanitizer steps in scripts/ci.d/. They share one ASan and one
# TSan tree, configured alike, so that each file is compiled once per
# sanitizer however many steps need it; a step builds only its own targets
# (scripts/test.sh builds all of them first, ci_build_all).
ci_only="platform;source;protocol;clientapi;traderapi;mdapi;testing;fuzz;dbf;desk;updater"

# A step names what it needs built in lines of its own header:
#   # ci: build asan|tsan [asan|tsan] TARGET...
# ci_targets PRESET FILE...: the targets those lines of FILE name for PRESET.
ci_targets() {
  local preset=$1
  shift
  awk -v preset="$preset" '$1 == "#" && $2 == "ci:" && $3 == "build" {
    i = 4; hit = 0
    while (i <= NF && ($i == "asan" || $i == "tsan")) { if ($i == preset) hit = 1; i++ }
    if (hit) for (; i <= NF; i++) print $i
  }' "$@" | sort -u
}

# ci_configure asan|tsan: configures build/ci-<sanitizer>; prints its folder.
# Line tables are debug information enough for the sanitizers' reports, and
# a fifth quicker to compile than the full kind; lld links the sanitized
# test programs in a tenth of the system linker's time (75 programs of the
# ASan tree: 108 s and 13 CPU-minutes with ld, 12 s and 1.4 with lld; the
# release tree, which the README builds, keeps the system's). The TSan tree
# (RelWithDebInfo) is optimised at -O1, as ThreadSanitizer asks at least:
# its build takes 557 CPU-seconds instead of 786 at -O2, and its trader API,
# client layer and framework tests 46 s instead of 44. A tree configured alike
# already (by ci_build_all, or an earlier step) is left as it is: ninja runs
# CMake again itself when a CMakeLists.txt changes, and the stamp holds the
# arguments and the presets file.
# The ASan tree is compiled by clang, which builds it unoptimised in two
# thirds of GCC's time (the release tree and the TSan tree, where the two
# take alike, keep GCC, the compiler the README builds with); its libraries
# link ASan's runtime as a shared library, as GCC's do.
ci_configure() {
  local preset=$1
  local dir=build/ci-$preset stamp
  local -a args=(--preset "$preset" -B "$dir" -DORVANTA_ONLY="$ci_only"
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
  if [ "$preset" = asan ]; then
    local runtime flags
    runtime=$(clang --print-runtime-dir) || return 1
    flags="-fuse-ld=lld -shared-libasan -Wl,-rpath,$runtime"
    # (clang's precompiled header of the test programs records no file
    # times: ccache caches none that does, and clang would refuse one that
    # the cache put in another clone, whose files are newer)
    args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_EXE_LINKER_FLAGS=$flags"
      "-DCMAKE_SHARED_LINKER_FLAGS=$flags" "-DCMAKE_MODULE_LINKER_FLAGS=$flags"
      "-DCMAKE_CXX_FLAGS=-Xclang -fno-pch-timestamp")
  fi
  stamp="${args[*]} $(cksum <CMakePresets.json)"
  if [ -f "$dir/build.ninja" ] && [ "$(cat "$dir/.ci-configured" 2>/dev/null)" = "$stamp" ]; then
    echo "$dir"
    return 0
  fi
  rm -f "$dir/.ci-configured"
  cmake "${args[@]}" >/dev/null || return 1
  printf '%s\n' "$stamp" >"$dir/.ci-configured"
  echo "$dir"
}

# ci_build_targets DIR TARGET...: builds the targets in DIR, as far as it
# can (ninja -k 0); fails naming each target left unbuilt, so that a test
# program that no longer compiles fails its step instead of being skipped
# (or, in a reused tree, an old binary being run). One build at a time in a
# tree: steps of one tree may run at once.
ci_build_targets() {
  local dir=$1 target
  shift
  local -a unbuilt=()
  flock "$dir/.ci-build.lock" cmake --build "$dir" -j "$(nproc)" --target "$@" -- -k 0 && return 0
  for target in "$@"; do
    ninja -C "$dir" -n "$target" 2>/dev/null | grep -q '^ninja: no work to do' || unbuilt+=("$target")
  done
  echo "ci-builds: not built in $dir: ${unbuilt[*]:-(see the errors above)}" >&2
  return 1
}

# ci_build asan|tsan: configures the tree and builds what the calling step's
# header names for it; prints the tree's folder last, for the step to run its
# tests in. A command substitution does not inherit set -e: each failure
# here returns one, which fails the step's "build=$(ci_build ...)".
ci_build() {
  local preset=$1
  local dir step
  local -a targets
  dir=$(ci_configure "$preset") || return 1
  step=scripts/ci.d/$(basename "$0")  # the step has moved to the top folder
  mapfile -t targets < <(ci_targets "$preset" "$step")
  [ "${#targets[@]}" -gt 0 ] || { echo "ci_build: $step names nothing to build for $preset" >&2; return 1; }
  ci_build_targets "$dir" "${targets[@]}" >&2 || return 1
  echo "$dir"
}

# ci_build_all: builds what every step names, one tree after the other, so
# that the steps find their targets built; one build of many targets keeps
# every CPU busy where a step's own build would end on its slowest file.
# Fails when a tree's build fails (both are built, so that all that fails
# is named). ci_build_all PRESET...: those trees only.
ci_build_all() {
  local preset dir status=0
  local -a targets presets=("$@")
  [ "${#presets[@]}" -gt 0 ] || presets=(asan tsan)
  for preset in "${presets[@]}"; do
    mapfile -t targets < <(ci_targets "$preset" scripts/ci.d/*.sh)
    [ "${#targets[@]}" -gt 0 ] || continue
    dir=$(ci_configure "$preset") || { status=1; continue; }
    ci_build_targets "$dir" "${targets[@]}" || status=1
  done
  return "$status"
}

# ci_ctest DIR CTEST-ARGS...: ctest in DIR with the step's arguments, once
# their selection (the -R, -L, -E ... among them) finds in DIR every test it
# finds in the release tree (scripts/lib/ci-selection.py): a test whose
# program the step's header leaves out would otherwise never run, unnoticed.
# A selection that finds no test at all fails. Tests of label "sources" read
# the sources alone (scripts, tables, the documentation) and find the same in
# every tree: the main run runs them, a sanitizer step leaves them out.
ci_ctest() {
  local dir=$1
  shift
  set -- "$@" -LE '^sources$'
  python3 scripts/lib/ci-selection.py "$dir" build/release "$@" || return 1
  ctest --test-dir "$dir" --no-tests=error "$@"
}

# Tests at once in a step's ctest: twice the CPUs. They mostly wait (on
# the fronts they start, on timeouts): at one per CPU a step took its tests'
# time over the CPUs, and a sixth of that in CPU time.
ci_jobs=$((2 * $(nproc)))

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
