#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: the desk qjOVA
# logged in against the offline exchange. With a display the desk opens for
# the person (account 10001, password pass10001); without one the scripted
# session runs on a virtual display and prints where its screenshots are.
# It installs and builds only what it runs: no test, test server or test
# toolchain (scripts/test.sh installs and builds those, in the same tree).
#
#   bash scripts/run.sh
#
# It takes no options: --help prints this text, and any other argument is
# refused (status 2) before anything is installed or built.
set -euo pipefail
. "$(dirname "$0")/lib/no-options.sh" "$@"
cd "$(dirname "$0")/.."
bash scripts/setup.sh base desk-ui desk-session
# A first configure leaves the tests out, and GoogleTest with them; a tree
# that has them keeps them.
testing=$(sed -n 's/^BUILD_TESTING:BOOL=//p' build/release/CMakeCache.txt 2>/dev/null || true)
cmake --preset release -DBUILD_TESTING="${testing:-OFF}" >/dev/null
# The desk, the offline exchange's programs and the scripted session's.
cmake --build --preset release -j "$(nproc)" --target qjOVA fronts mdfront mdfeeder \
  desk_captcha_read desk_text_find desk_close_window desk_xwd_cut
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  program=$(find build/release/desk -name qjOVA -type f -perm -u+x | head -n1)
  if [ -z "$program" ]; then
    echo "run: the desk program qjOVA is not built" >&2
    exit 1
  fi
  program=$(realpath "$program")
  echo "run: log in with account 10001, password pass10001 (more in testing/tradefront/investors.txt);"
  echo "run: the exchange stops when the desk is closed."
  exec bash scripts/offline-exchange.sh -- bash -c 'cd "$OFFLINE_DESK_DIR" && exec "$0"' "$program"
fi
exec bash scripts/desk-session.sh
