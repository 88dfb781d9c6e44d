#!/usr/bin/env bash
# two-interfaces.sh PROGRAM [ARG...]: runs PROGRAM in a network namespace of
# its own with two interfaces up, loopback (127.0.0.1) and an Ethernet one
# (one end of a veth pair, 10.77.0.1/24, hardware address
# 02:77:00:00:00:01), whose addresses it gets in ORV_MCAST_INTERFACE_A,
# ORV_MCAST_INTERFACE_B and ORV_MCAST_MAC_B. /sys is left as it is, the
# host's: it does not show the namespace's interfaces, so the adapter list
# must learn their kinds from the interfaces themselves, as it must in any
# such namespace a user makes. The namespace ends with the program; the
# host's network is not touched.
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
for tool in unshare ip; do
  command -v "$tool" >/dev/null || { echo "two-interfaces: needs $tool (util-linux, iproute2)" >&2; exit 1; }
done
# shellcheck disable=SC2016  # expanded inside the namespace
exec unshare --net sh -c '
  set -e
  fail() { echo "two-interfaces: cannot $1 in a network namespace of its own" >&2; exit 1; }
  ip link set lo up || fail "bring loopback up"
  ip link add mcast0 address 02:77:00:00:00:01 type veth peer name mcast1 || fail "make a veth pair"
  ip addr add 10.77.0.1/24 dev mcast0 || fail "give the veth an address"
  ip link set mcast0 up && ip link set mcast1 up || fail "bring the veth pair up"
  export ORV_MCAST_INTERFACE_A=127.0.0.1 ORV_MCAST_INTERFACE_B=10.77.0.1 ORV_MCAST_MAC_B=02:77:00:00:00:01
  exec "$@"
' two-interfaces "$@"
