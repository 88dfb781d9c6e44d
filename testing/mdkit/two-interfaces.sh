#!/usr/bin/env bash
# two-interfaces.sh PROGRAM [ARG...]: runs PROGRAM in a network namespace of
# its own with two interfaces up, loopback (127.0.0.1) and an Ethernet one
# (one end of a veth pair, 10.77.0.1/24), whose addresses it gets in
# ORV_MCAST_INTERFACE_A and ORV_MCAST_INTERFACE_B. A mount namespace of its
# own gets a fresh /sys, so that the adapter list reads the namespace's
# interfaces and their types. Both namespaces end with the program; the
# host's network and mounts are not touched.
#
# Not root: exit 77 (ctest counts the test skipped), saying why. As root the
# namespace must be made, or this fails: CI runs as root, so the test never
# skips there.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARG...]" >&2; exit 2; }
if [ "$(id -u)" != 0 ]; then
  echo "two-interfaces: skipped, a network namespace of its own needs root" >&2
  exit 77
fi
for tool in unshare ip mount; do
  command -v "$tool" >/dev/null || { echo "two-interfaces: needs $tool (util-linux, iproute2)" >&2; exit 1; }
done
# shellcheck disable=SC2016  # expanded inside the namespace
exec unshare --net --mount --propagation private sh -c '
  set -e
  fail() { echo "two-interfaces: cannot $1 in a network namespace of its own" >&2; exit 1; }
  mount -t sysfs sysfs /sys || fail "mount a fresh /sys"
  ip link set lo up || fail "bring loopback up"
  ip link add mcast0 type veth peer name mcast1 || fail "make a veth pair"
  ip addr add 10.77.0.1/24 dev mcast0 || fail "give the veth an address"
  ip link set mcast0 up && ip link set mcast1 up || fail "bring the veth pair up"
  export ORV_MCAST_INTERFACE_A=127.0.0.1 ORV_MCAST_INTERFACE_B=10.77.0.1
  exec "$@"
' two-interfaces "$@"
