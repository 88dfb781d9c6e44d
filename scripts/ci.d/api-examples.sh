#!/usr/bin/env bash
# The READMEs' quick starts and the examples (examples/) as a user of the
# libraries builds and runs them, against the prefix the top README's
# install recipe filled (build/ci-readme/prefix, readme-install.sh; a
# scratch one when this step runs alone):
# - each quick start (traderapi/README.md, mdapi/README.md) as it is
#   written, its lines read from the README at run time with /opt/orvanta
#   made the prefix: its install line; its code block as my_client.cpp,
#   built by its CMake lines (find_package, target_link_libraries, in a
#   project of its own configured with the -DCMAKE_PREFIX_PATH its comment
#   gives, warnings as errors) and by its pkg-config lines;
# - the examples' two clients configured against the prefix with
#   find_package and built with warnings as errors;
# - the trader quick start built as C++11 (-Wall -Wextra -Wpedantic
#   -Werror): the headers need no more, which the targets ask for (the
#   install checks compile each header alone as C++11 and C++14);
# then they run against the offline exchange (scripts/offline-exchange.sh),
# and the trader quick start and the trader client once more against the
# `fronts` that testing/tradequery/README.md's line starts (with --port 0 for
# its 17001, so that runs at once never share a port). Each program waits for every
# callback of its steps and exits non-zero naming the one that did not
# come, which fails this step. It runs no ctest in the release tree and
# mostly waits: it runs alongside, before the desk session, not after the
# main test run, from when the exchange's programs are built (the README's
# recipe builds them).
# ci: alongside
# ci: needs fronts mdfront mdfeeder
# ci: bound 300
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
build=$top/build/release
work=$(mktemp -d /tmp/api-examples-XXXXXX)
fronts_pid=
trap '[ -z "$fronts_pid" ] || kill "$fronts_pid" 2>/dev/null; rm -rf "$work"' EXIT
prefix=$top/build/ci-readme/prefix
[ -d "$prefix" ] || prefix=$work/prefix

# The code blocks of a README's section, each ended by a NUL.
blocks() { python3 scripts/lib/readme-code.py "$@"; }
# Runs a README's lines (bash) in a folder, /opt/orvanta made the prefix;
# any command of them that fails fails them (scripts/lib/readme-strict.sh).
run_lines() {
  local dir=$1 lines=$2 script
  script=$(mktemp "$work/lines-XXXXXX.sh")
  printf '. %q\n%s\n' "$top/scripts/lib/readme-strict.sh" "${lines//\/opt\/orvanta/$prefix}" >"$script"
  (cd "$dir" && bash "$script")
}

# Each job in the background, its output in a log shown when it fails.
pids=() names=()
job() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
}
wait_jobs() {
  local i failed=0
  for i in "${!pids[@]}"; do
    wait "${pids[i]}" && continue
    echo "api-examples: ${names[i]} failed:" >&2
    tail -n 30 "$work/${names[i]}.log" >&2
    failed=1
  done
  pids=() names=()
  return "$failed"
}

quickstart() {  # LIB README: the README's quick start, both routes
  local lib=$1 readme=$2 block cmake_lines= pc_lines= configure=
  local dir=$work/readme-$lib
  mkdir -p "$dir/cmake" "$dir/pkg-config"
  mapfile -d '' parts < <(blocks "$readme" "Quick start")
  for block in "${parts[@]}"; do
    case $block in
      "cmake --install "*)
        run_lines "$top" "$block" >"$work/install-$lib.log" 2>&1 ||
          { cat "$work/install-$lib.log" >&2; return 1; }
        ;;
      "# CMakeLists.txt"*)
        cmake_lines=$(sed -n '/^# or$/q; /^#/d; /^$/d; p' <<<"$block")
        configure=$(sed -n '1s/.*\(-DCMAKE_PREFIX_PATH=[^ ]*\).*/\1/p' <<<"$block")
        pc_lines=$(sed -n '/^# or$/,$p' <<<"$block" | sed 1d)
        ;;
    esac
  done
  [ -n "$cmake_lines" ] && [ -n "$configure" ] && [ -n "$pc_lines" ] ||
    { echo "api-examples: $readme \"Quick start\" has no CMake lines, no -DCMAKE_PREFIX_PATH or no pkg-config lines" >&2; return 1; }
  blocks "$readme" "Quick start" --fenced cpp >"$dir/cmake/my_client.cpp"
  cp "$dir/cmake/my_client.cpp" "$dir/pkg-config/my_client.cpp"
  # The README's lines in the smallest project around them.
  printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(my_client CXX)' \
    'add_executable(my_client my_client.cpp)' "$cmake_lines" >"$dir/cmake/CMakeLists.txt"
  job "$lib-readme-cmake" bash -ec 'cmake -S "$1" -B "$1/build" -G Ninja "$2" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
                                    cmake --build "$1/build"' _ "$dir/cmake" "${configure//\/opt\/orvanta/$prefix}"
  job "$lib-readme-pkg-config" run_lines "$dir/pkg-config" "$pc_lines"
}

quickstart jqtraderapi traderapi/README.md
quickstart jqmdapi mdapi/README.md

quickstart_cxx11() {  # the trader quick start as C++11, through pkg-config
  local dir=$work/readme-jqtraderapi/c++11 pc
  mkdir -p "$dir"
  pc=$(find "$prefix" -name jqtraderapi.pc -print -quit)
  [ -n "$pc" ] || { echo "api-examples: no jqtraderapi.pc under $prefix" >&2; return 1; }
  export PKG_CONFIG_PATH=${pc%/*}
  # shellcheck disable=SC2046  # the flags are words
  c++ -std=c++11 -Wall -Wextra -Wpedantic -Werror -o "$dir/my_client" "$work/readme-jqtraderapi/cmake/my_client.cpp" \
    $(pkg-config --cflags --libs jqtraderapi) -Wl,-rpath,"$(pkg-config --variable=libdir jqtraderapi)"
}
job jqtraderapi-quickstart-c++11 quickstart_cxx11
# The quick starts are examples/*_quickstart.cpp (scripts/api-docs.py
# keeps them equal): built above, only the clients are left to build.
job examples-cmake bash -ec 'cmake -S "$1/examples" -B "$2/examples" -G Ninja -DCMAKE_PREFIX_PATH="$3" \
                               -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
                             cmake --build "$2/examples" --target trader_client md_client' _ "$top" "$work" "$prefix"
wait_jobs

# The flow files go to the current directory.
mkdir -p "$work/run"
cd "$work/run"
export WORK=$work EXAMPLES=$work/examples
status=0
bash "$top/scripts/offline-exchange.sh" --build "$build" --run "$work/exchange" -- bash -c '
  set -e
  td=tcp://127.0.0.1:$OFFLINE_TD_PORT
  md=tcp://127.0.0.1:$OFFLINE_MD_PORT
  for route in cmake/build/my_client pkg-config/a.out; do
    echo "api-examples: the trader quick start of traderapi/README.md, built by its ${route%%/*} lines"
    timeout 30 "$WORK/readme-jqtraderapi/$route" "$td" 10001 pass10001
    echo "api-examples: the market-data quick start of mdapi/README.md, built by its ${route%%/*} lines"
    timeout 30 "$WORK/readme-jqmdapi/$route" "$md" 1 10000001
  done
  echo "api-examples: the trader quick start built as C++11"
  timeout 30 "$WORK/readme-jqtraderapi/c++11/my_client" "$td" 10001 pass10001
  timeout 60 "$EXAMPLES/trader_client" "$td" 10001 pass10001 10000001 10000002
  timeout 60 "$EXAMPLES/md_client" "$md" "$OFFLINE_MULTICAST" 127.0.0.1 2 "$OFFLINE_MULTICAST_MARK"
' || status=$?
if [ "$status" -ne 0 ]; then
  echo "api-examples: a program failed ($status); the exchange's logs:" >&2
  tail -n 20 "$work/exchange/exchange/"*.log >&2 || true
  exit "$status"
fi

# The trading fronts as the README starts them by hand, from the top folder.
cd "$top"
mapfile -d '' parts < <(blocks testing/tradequery/README.md 'The program `fronts`')
line=
for block in "${parts[@]}"; do
  [[ $block != build/release/testing/tradequery/fronts* ]] || line=$block
done
[ -n "$line" ] || { echo "api-examples: testing/tradequery/README.md gives no line that starts fronts" >&2; exit 1; }
grep -q -- '--port 17001' <<<"$line" || { echo "api-examples: the fronts line has no --port 17001 to replace" >&2; exit 1; }
line=${line//--port 17001/--port 0}
echo "api-examples: the trader quick start against $(sed 's/\\$//' <<<"$line" | tr -s ' \n' ' ')"
# The file is there before the program starts: the background job opens it
# after the fork, and sed on a file not yet made fails the step (set -e).
: >"$work/fronts.out"
bash -c "exec $line" </dev/null >>"$work/fronts.out" 2>"$work/fronts.log" &
fronts_pid=$!
port=
for ((i = 0; i < 200; i++)); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/fronts.out")
  [ -z "$port" ] || break
  kill -0 "$fronts_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$port" ] || { echo "api-examples: fronts did not start:" >&2; tail -n 20 "$work/fronts.log" >&2; exit 1; }
mkdir -p "$work/run-fronts"
status=0
(cd "$work/run-fronts" && timeout 30 "$work/readme-jqtraderapi/pkg-config/a.out" "tcp://127.0.0.1:$port" 10001 pass10001 &&
  timeout 60 "$work/examples/trader_client" "tcp://127.0.0.1:$port" 10001 pass10001 10000001 10000002) || status=$?
if [ "$status" -ne 0 ]; then
  echo "api-examples: the trader quick start or client failed ($status) against the README's fronts; their log:" >&2
  tail -n 20 "$work/fronts.log" >&2
fi
exit "$status"
