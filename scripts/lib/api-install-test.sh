# Sourced by the API libraries' install tests:
#   api_install_test LIB HEADER RECORDS_HEADER BUILD_DIR CONSUMER_SOURCE_DIR README
# Installs LIB (a component of the same name) from BUILD_DIR into a scratch
# prefix and builds the consumer against it twice: through the CMake
# package and through pkg-config; then once more by the README's pkg-config
# line, and runs that from a copy of the runtime files alone. HEADER is the
# library's own header, RECORDS_HEADER its records beside the shared ones.
. "$(dirname "${BASH_SOURCE[0]}")/install-checks.sh"
. "$(dirname "${BASH_SOURCE[0]}")/runtime-copy-check.sh"
api_install_test() {
  local lib=$1 header=$2 records=$3 build=$4 consumer=$5 readme=$6
  local name library libdir targets
  install_checks "${lib}_install"
  # Not local: the trap that removes it runs when the script ends.
  api_install_prefix=$(mktemp -d "/tmp/$lib-install-XXXXXX")
  trap 'rm -rf "$api_install_prefix"' EXIT
  local prefix=$api_install_prefix
  cmake --install "$build" --prefix "$prefix/usr" --component "$lib" --strip >/dev/null
  for name in "$header" jq_common_records.h "$records"; do
    install_need_file "$prefix/usr/include/$lib/$name"
  done
  library=$(install_find_first "$prefix/usr" "lib$lib.so*")
  libdir=$(dirname "$library")

  install_check_headers_alone "$prefix/usr/include/$lib"

  # Both include forms, through the CMake package, whose target names each
  # folder once.
  targets=$(install_find_first "$prefix/usr" "${lib}Targets.cmake")
  install_check_include_dirs "$targets"
  # The consumer names no C++ standard and its compiler defaults to C++98
  # here: the C++11 its headers need must come from the library's target
  # (standard.cpp); built again as C++11, it must stay C++11.
  cmake -S "$consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
    -DCMAKE_CXX_FLAGS=-std=gnu++98 >/dev/null
  cmake --build "$prefix/consumer" >"$prefix/consumer.log" ||
    { cat "$prefix/consumer.log" >&2; install_fail "the consumer does not build through the CMake package"; }
  LD_LIBRARY_PATH="$libdir" "$prefix/consumer/consumer" ||
    install_fail "the consumer built through the CMake package ends with $?"
  cmake -S "$consumer" -B "$prefix/consumer11" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
    -DCMAKE_CXX_STANDARD=11 -DCMAKE_CXX_FLAGS=-DCONSUMER_CPLUSPLUS=201103L >/dev/null
  cmake --build "$prefix/consumer11" >"$prefix/consumer11.log" ||
    { cat "$prefix/consumer11.log" >&2; install_fail "the consumer does not build as C++11 through the CMake package"; }

  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  install_check_pkg_config "$lib" "$libdir" "$header"
  # main.cpp includes <LIB/HEADER>, short_form.cpp "HEADER".
  # shellcheck disable=SC2046  # the flags are words
  c++ -std=c++11 -o "$prefix/pc_consumer" "$consumer/main.cpp" "$consumer/short_form.cpp" \
    $(pkg-config --cflags --libs "$lib") ||
    install_fail "the consumer does not build through pkg-config"
  LD_LIBRARY_PATH="$libdir" "$prefix/pc_consumer" ||
    install_fail "the consumer built through pkg-config ends with $?"

  # The README's pkg-config line builds a program that runs from a copy of
  # the runtime files alone.
  runtime_copy_check "$lib" "$readme" "$prefix" "$libdir" "$consumer/main.cpp"
  echo "installed library, CMake package and pkg-config file work"
}
