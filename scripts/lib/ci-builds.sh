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
# a fifth quicker to compile than the full kind.
ci_configure() {
  local preset=$1
  local dir=build/ci-$preset
  cmake --preset "$preset" -B "$dir" -DORVANTA_ONLY="$ci_only" \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
  echo "$dir"
}

# ci_build asan|tsan: configures the tree and builds what the calling step's
# header names for it; prints the tree's folder last, for the step to run its
# tests in.
ci_build() {
  local preset=$1
  local dir step
  local -a targets
  dir=$(ci_configure "$preset")
  step=scripts/ci.d/$(basename "$0")  # the step has moved to the top folder
  mapfile -t targets < <(ci_targets "$preset" "$step")
  [ "${#targets[@]}" -gt 0 ] || { echo "ci_build: $step names nothing to build for $preset" >&2; return 1; }
  cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" >&2
  echo "$dir"
}

# ci_build_all: builds what every step names, one tree after the other, so
# that the steps find their targets built; one build of many targets keeps
# every CPU busy where a step's own build would end on its slowest file.
ci_build_all() {
  local preset dir
  local -a targets
  for preset in asan tsan; do
    mapfile -t targets < <(ci_targets "$preset" scripts/ci.d/*.sh)
    [ "${#targets[@]}" -gt 0 ] || continue
    dir=$(ci_configure "$preset")
    cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
  done
}

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
