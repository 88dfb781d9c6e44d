#!/usr/bin/env bash
# unmeasured_test.sh MDAPI_BENCH: the latency section, run where multicast
# on loopback cannot work (a network namespace of its own whose loopback is
# down and has no address), measures nothing and must say so and end with a
# status other than 0, not pass as a run. Not root: exit 77 (skipped).
set -uo pipefail
bench=$1
if [ "$(id -u)" != 0 ]; then
  echo "unmeasured: skipped, a network namespace of its own needs root" >&2
  exit 77
fi
command -v unshare >/dev/null || { echo "unmeasured: needs unshare (util-linux)" >&2; exit 1; }
unshare --net true || { echo "unmeasured: cannot make a network namespace of its own" >&2; exit 1; }
out=$(timeout 120 unshare --net "$bench" latency 2>&1)
status=$?
printf '%s\n' "$out" | sed 's/^/  | /'
if ((status == 124)); then
  echo "FAIL: still running after 120 s" >&2
  exit 1
fi
if ((status == 0)); then
  echo "FAIL: status 0 though it measured nothing" >&2
  exit 1
fi
grep -q 'latency: multicast on loopback not available here' <<<"$out" || { echo "FAIL: no word of why" >&2; exit 1; }
grep -q '^mdapi_bench: not measured here: latency' <<<"$out" || { echo "FAIL: no closing word" >&2; exit 1; }
echo "ok: status $status, nothing measured"
