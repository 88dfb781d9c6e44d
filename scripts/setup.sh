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
# back after, byte for byte), and then the packages it newly installed,
# dependencies included, have their systemd units disabled (no link to them
# under /etc/systemd/system: no target wants them) and their init scripts
# too (S links in /etc/rc?.d turned into K links, as `update-rc.d NAME
# disable` does); so also when the install fails. A package that was
# installed before is not touched. The packages it installed are listed in
# build/setup-installed.txt (empty when none), which CI checks
# (scripts/ci.d/setup-services.sh).
#
# What a run killed mid-install (SIGKILL, a power cut) must leave to the
# next is kept on the machine, not in a clone: /var/lib/orvanta-setup/install/
# holds the packages installed before it (before) and the machine's own
# policy-rc.d (policy-rc.d, none where there was none). Any later run, from
# any clone, first ends that work: the kept policy back, what the killed
# run installed disabled at boot (and listed with its own).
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

mkdir -p "$top/build"
record=$top/build/setup-installed.txt
policy=$root/usr/sbin/policy-rc.d
# Written whole as new.* beside it, then renamed: it stands only complete.
journal=$root$setup_journal
state=${journal%/*}
# A policy is written here, then renamed over the policy: a cut leaves the
# old one or the new one whole.
staged=$policy.orvanta-setup.new
# present FILE: whether FILE stands, a dangling link too.
present() { [ -e "$1" ] || [ -L "$1" ]; }
# ours FILE: whether FILE is the policy this script writes.
ours() { [ -f "$1" ] && ! [ -L "$1" ] && grep -qxF "$setup_policy_mark" "$1"; }
# same A B: whether A and B are the same link or the same bytes.
same() {
  if [ -L "$1" ] || [ -L "$2" ]; then
    [ -L "$1" ] && [ -L "$2" ] && [ "$(readlink "$1")" = "$(readlink "$2")" ]
  else
    [ -f "$1" ] && [ -f "$2" ] && cmp -s "$1" "$2"
  fi
}
# put_back KEPT: the machine's policy back from KEPT (none when KEPT is
# absent), unless another than ours or the kept one stands there now.
put_back() {
  local kept=$1
  if present "$policy" && ! ours "$policy" && ! { present "$kept" && same "$policy" "$kept"; }; then
    echo "setup: ${policy#"$root"} is neither the set-up's nor the machine's own that it kept" \
      "(${kept#"$root"}$(present "$kept" || echo ': none')): put the right one back by hand," \
      "then remove ${journal#"$root"}" >&2
    return 1
  fi
  if present "$kept"; then
    cp -a "$kept" "$staged" && mv -fT "$staged" "$policy" || return 1
  else
    rm -f "$policy" || return 1
  fi
  rm -f "$staged"
}

# installed: the packages installed, one a line, sorted (a library of
# several architectures once per architecture, as dpkg-query -L takes it).
installed() {
  dpkg-query -W -f='${Status} ${binary:Package}\n' 2>/dev/null | awk '$3 == "installed" {print $4}' | sort -u
}
# settle BEFORE: disables at boot what the packages installed since BEFORE
# (a list) start, and sets new to them; then puts the policy back from the
# journal and removes it.
settle() {
  local -a units=() scripts=()
  local unit script link base
  # (sorted again: the killed run's locale may have sorted it otherwise)
  mapfile -t new < <(comm -13 <(printf '%s\n' "$1" | sed '/^$/d' | sort -u) <(installed))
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
  put_back "$journal/policy-rc.d" || return 1
  mv -T "$journal" "$state/ended.$$" && rm -rf "$state/ended.$$"
}

# survey: sets before to the packages installed and missing to those of
# the lists among them.
survey() {
  before=$(installed)
  # One query for all of them (one each took seconds).
  mapfile -t missing < <(comm -23 <(printf '%s\n' "${pkgs[@]}") <(sed 's/:.*//' <<<"$before" | sort -u))
}
survey
if ((${#missing[@]} == 0)) && ! [ -d "$journal" ] && ! ours "$policy"; then
  : >"$record"
  exit 0
fi

mkdir -p "$state" "${policy%/*}"
# One run at a time: a journal that stands while no run holds the lock is a
# killed run's (its apt-get, still running, would hold it too).
exec {lock}>"$state/lock"
if ! flock -n "$lock"; then
  echo "setup: another set-up is installing; waiting for it" >&2
  flock "$lock"
fi
# A killed run's work first.
killed=()
if [ -d "$journal" ]; then
  echo "setup: a set-up was killed while it installed: ending its work" >&2
  settle "$(cat "$journal/before")"
  killed=("${new[@]}")
elif ours "$policy"; then
  # Left by a set-up that kept nothing here (an older one): the machine's
  # own, where it kept one, back.
  put_back "$policy.kept-by-orvanta-setup"
  rm -f "$policy.kept-by-orvanta-setup"
fi
rm -rf "$state"/new.* "$state"/ended.* "$staged"
# list WORDS...: build/setup-installed.txt, the killed run's with them.
list() {
  { printf '%s\n' "${killed[@]}" "$@" | sed '/^$/d' | sort -u; } >"$record"
}

survey
if ((${#missing[@]} == 0)); then
  list
  exit 0
fi

finish() {
  local rc=$?
  set +e
  if settle "$before"; then list "${new[@]}"; else rc=1; fi
  exit "$rc"
}
fresh=$(mktemp -d "$state/new.XXXXXX")
printf '%s\n' "$before" >"$fresh/before"
if present "$policy"; then cp -a "$policy" "$fresh/policy-rc.d"; fi
# (on disk before it counts; a link's target is no file of ours)
for file in "$fresh"/*; do [ -L "$file" ] || sync "$file"; done
sync "$fresh"
mv -T "$fresh" "$journal"
sync "$state"
trap finish EXIT
trap 'exit 130' INT TERM HUP
printf '#!/bin/sh\n%s\nexit 101\n' "$setup_policy_mark" >"$staged"
chmod 755 "$staged"
sync "$staged"
mv -fT "$staged" "$policy"

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
