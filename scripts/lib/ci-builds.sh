# Sourced by the sanitizer steps in scripts/ci.d/. They share one ASan and one
# TSan tree, configured alike, so that each file is compiled once per
# sanitizer however many steps need it; a step builds only its own targets.
ci_only="platform;source;protocol;clientapi;traderapi;mdapi;testing;fuzz;dbf;desk;updater"

# ci_build asan|tsan TARGET...: configures build/ci-<sanitizer> and builds the
# targets; prints the tree's folder last, for the step to run its tests in.
ci_build() {
  local preset=$1
  shift
  local dir=build/ci-$preset
  cmake --preset "$preset" -B "$dir" -DORVANTA_ONLY="$ci_only" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$@" >&2
  echo "$dir"
}

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
