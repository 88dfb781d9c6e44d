#!/usr/bin/env bash
# Installs the Debian packages that a command needs. Each part of the
# project lists its own in scripts/deps/PART.txt.
#
#   scripts/setup.sh [PART...]
#
# With parts, the packages of their lists alone (the main command,
# scripts/run.sh, names what it builds and runs); without, those of every
# list (the tests, the benchmarks).
#
# It leaves no service behind: while it installs, a policy-rc.d of its own
# keeps every service from starting (the one that was there before is put
# back after), and then the packages it newly installed, dependencies
# included, have their systemd units disabled (no link to them under
# /etc/systemd/system: no target wants them) and their init scripts too (S
# links in /etc/rc?.d turned into K links, as `update-rc.d NAME disable`
# does); so also when the install fails, and after a run that was killed
# (the next run ends its work). A package that was installed before is not
# touched. The packages it installed are listed in build/setup-installed.txt
# (empty when none), which CI checks (scripts/ci.d/setup-services.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The system's root: / but in the tests of this script.
root=${SETUP_ROOT:-}
. "$top/scripts/lib/package-services.sh"

if (($#)); then
  lists=()
  for part; do
    [ -f "$top/scripts/deps/$part.txt" ] || { echo "setup: no list scripts/deps/$part.txt" >&2; exit 2; }
    lists+=("$top/scripts/deps/$part.txt")
  done
else
  lists=("$top"/scripts/deps/*.txt)
fi
mapfile -t pkgs < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

# installed: the packages installed, one a line, sorted (a library of
# several architectures once per architecture, as dpkg-query -L takes it).
installed() {
  dpkg-query -W -f='${Status} ${binary:Package}\n' 2>/dev/null | awk '$3 == "installed" {print $4}' | sort -u
}
mkdir -p "$top/build"
record=$top/build/setup-installed.txt
# What was installed before an install under way; left behind, it tells
# the next run that one was killed.
pending=$top/build/setup-before.txt
policy=$root/usr/sbin/policy-rc.d
kept=$policy.kept-by-orvanta-setup
mark='# scripts/setup.sh is installing: no service starts until it ends'

now=$(installed)
if [ -f "$pending" ]; then
  before=$(cat "$pending")
else
  : >"$record"
  before=$now
fi
# One query for all of them (one each took seconds).
mapfile -t missing < <(comm -23 <(printf '%s\n' "${pkgs[@]}") <(sed 's/:.*//' <<<"$now" | sort -u))
if ((${#missing[@]} == 0)) && ! [ -f "$pending" ]; then exit 0; fi

# A killed run's policy may stand, and the one before it be kept aside.
if [ -f "$pending" ]; then
  if [ -f "$policy" ] && grep -qxF "$mark" "$policy"; then rm -f "$policy"; fi
  if [ -e "$kept" ] || [ -L "$kept" ]; then
    if [ -e "$policy" ] || [ -L "$policy" ]; then
      echo "setup: $kept is left from an earlier run beside another $policy: put the right one back by hand" >&2
      exit 1
    fi
    mv "$kept" "$policy"
  fi
fi

# settle: disables what the packages installed since $before start at
# boot, lists those packages, and puts the policy back.
settle() {
  local -a new units=() scripts=()
  local unit script link base
  mapfile -t new < <(comm -13 <(printf '%s\n' "$before") <(installed))
  package_services "${new[@]}"
  for unit in "${units[@]}"; do
    while IFS= read -r -d '' link; do
      rm -f "$link"
      echo "setup: disabled at boot: ${link#"$root"}"
    done < <(unit_links "$unit")
  done
  for script in "${scripts[@]}"; do
    for link in "$root"/etc/rc[S0-6].d/S[0-9][0-9]"$script"; do
      [ -L "$link" ] || continue
      base=${link##*/}
      mv "$link" "${link%/*}/K${base#S}"
      echo "setup: disabled at boot: ${link#"$root"}"
    done
  done
  if ((${#units[@]})) && [ -z "$root" ] && [ -d /run/systemd/system ]; then
    systemctl daemon-reload
  fi
  if ((${#new[@]})); then printf '%s\n' "${new[@]}" >"$record"; else : >"$record"; fi
  rm -f "$policy"
  if [ -e "$kept" ] || [ -L "$kept" ]; then mv "$kept" "$policy"; fi
  rm -f "$pending"
}
finish() {
  local rc=$?
  set +e
  settle || rc=1
  exit "$rc"
}

printf '%s\n' "$before" >"$pending"
if [ -e "$policy" ] || [ -L "$policy" ]; then mv "$policy" "$kept"; fi
trap finish EXIT
trap 'exit 130' INT TERM HUP
mkdir -p "${policy%/*}"
printf '#!/bin/sh\n%s\nexit 101\n' "$mark" >"$policy"
chmod 755 "$policy"

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
