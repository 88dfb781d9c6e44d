# Sourced by the API libraries' install tests:
#   runtime_copy_check LIB README PREFIX LIBDIR CONSUMER_MAIN
# The README's pkg-config line, as its quick start writes it, builds a
# program that runs from a copy of the runtime files alone, put where the
# install was (PREFIX/usr): the program and the library folder, without
# pkgconfig/ or include/. The run path must name the library folder itself.
. "$(dirname "${BASH_SOURCE[0]}")/install-checks.sh"
runtime_copy_check() {
  local lib=$1 readme=$2 prefix=$3 libdir=$4 main=$5
  local line rel status=0
  line=$(awk '/^ *export PKG_CONFIG_PATH=/ {on = 1; next} on && /^ *$/ {exit} on' "$readme")
  [ -n "$line" ] || install_fail "$readme has no command after an 'export PKG_CONFIG_PATH=' line"
  grep -q -- '-rpath' <<<"$line" || install_fail "the pkg-config line in $readme sets no -rpath: $line"
  mkdir "$prefix/pc_line"
  cp "$main" "$prefix/pc_line/my_client.cpp"
  (cd "$prefix/pc_line" && eval "$line") || install_fail "the pkg-config line in $readme ends with $?: $line"
  rel=${libdir#"$prefix/usr/"}
  mv "$prefix/usr" "$prefix/full"
  mkdir -p "$prefix/usr/$rel" "$prefix/usr/bin" "$prefix/run"
  cp -P "$prefix/full/$rel"/lib"$lib".so.* "$prefix/usr/$rel/"
  cp "$prefix/pc_line/a.out" "$prefix/usr/bin/my_client"
  (cd "$prefix/run" && env -u LD_LIBRARY_PATH "$prefix/usr/bin/my_client") || status=$?
  if [ "$status" -ne 0 ]; then
    install_fail "built by the README's line, the program ends with $status in a runtime copy; run path:" \
      "$(readelf -d "$prefix/usr/bin/my_client" | grep -i path || echo none)"
  fi
}
