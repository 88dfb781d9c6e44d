#!/usr/bin/env bash
# The examples (examples/) as a user of the libraries builds and runs them:
# jqtraderapi and jqmdapi installed into a scratch prefix with
# `cmake --install --component --strip`, the examples configured against
# that prefix with find_package and built with warnings as errors (and built
# once more through the pkg-config files, so that both routes take the
# include form the READMEs teach), then run against the offline exchange
# (scripts/offline-exchange.sh). Each example waits for
# every callback of its steps and exits non-zero naming the one that did not
# come, which fails this step.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build/release
work=$(mktemp -d /tmp/api-examples-XXXXXX)
trap 'rm -rf "$work"' EXIT

for component in jqtraderapi jqmdapi; do
  cmake --install "$build" --prefix "$work/usr" --component "$component" --strip >/dev/null
done
cmake -S "$top/examples" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/usr" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/build" >/dev/null
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$work/usr" -name jqtraderapi.pc)")
mkdir -p "$work/pc"
for example in trader_quickstart:jqtraderapi trader_client:jqtraderapi md_quickstart:jqmdapi md_client:jqmdapi; do
  name=${example%%:*}
  # shellcheck disable=SC2046  # the flags are words
  c++ -std=c++17 -Wall -Wextra -Werror -pthread -o "$work/pc/$name" "$top/examples/$name.cpp" \
    $(pkg-config --cflags --libs "${example#*:}")
done

# The flow files go to the current directory.
mkdir -p "$work/run"
cd "$work/run"
export EXAMPLES="$work/build"
status=0
bash "$top/scripts/offline-exchange.sh" --build "$build" --run "$work/exchange" -- bash -c '
  set -e
  td=tcp://127.0.0.1:$OFFLINE_TD_PORT
  md=tcp://127.0.0.1:$OFFLINE_MD_PORT
  timeout 30 "$EXAMPLES/trader_quickstart" "$td" 10001 pass10001
  timeout 60 "$EXAMPLES/trader_client" "$td" 10001 pass10001 10000001 10000002
  timeout 30 "$EXAMPLES/md_quickstart" "$md" 1 10000001
  timeout 60 "$EXAMPLES/md_client" "$md" "$OFFLINE_MULTICAST" 127.0.0.1 2 "$OFFLINE_MULTICAST_MARK"
' || status=$?
if [ "$status" -ne 0 ]; then
  echo "api-examples: an example failed ($status); the exchange's logs:" >&2
  tail -n 20 "$work/exchange/exchange/"*.log >&2 || true
fi
exit "$status"
