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
# any clone, first ends that work: what dpkg was cut in configured under
# the set-up's policy (`dpkg --configure -a`: nothing starts), what the
# killed run installed, whole or in part, disabled at boot (and listed with
# its own), the kept policy back.
#
# A package a run installed is the set-up's until a run has disabled it at
# boot once it was installed whole, and listed it: a configure that fails
# (dpkg's or apt-get's), a kill or a failed install in between leaves it
# in /var/lib/orvanta-setup/owed, out of any later run's packages installed
# before (else one that that run installs whole would count as the owner's,
# its services left enabled). The next run installs what of it is not
# installed whole, whatever its parts, with nothing started, and disables
# and lists it.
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
owed=$root$setup_owed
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
# foreign KEPT: whether a policy stands that is neither ours nor the
# machine's own kept in KEPT (one put there since), saying so: which stays
# is for its owner to say.
foreign() {
  local kept=$1
  if present "$policy" && ! ours "$policy" && ! { present "$kept" && same "$policy" "$kept"; }; then
    echo "setup: ${policy#"$root"} is neither the set-up's nor the machine's own that it kept" \
      "(${kept#"$root"}$(present "$kept" || echo ': none')): put the right one back by hand," \
      "then remove ${journal#"$root"}" >&2
    return 0
  fi
  return 1
}
# hold: our policy in place, whole (staged, then renamed).
hold() {
  # (a staged copy a killed run left may be a link to the owner's file)
  rm -f "$staged" || return 1
  printf '#!/bin/sh\n%s\nexit 101\n' "$setup_policy_mark" >"$staged" || return 1
  chmod 755 "$staged" && sync "$staged" && mv -fT "$staged" "$policy"
}
# put_back KEPT: the machine's policy back from KEPT (none when KEPT is
# absent), unless a foreign one stands there now.
put_back() {
  local kept=$1
  if foreign "$kept"; then return 1; fi
  if present "$kept"; then
    cp -a "$kept" "$staged" && mv -fT "$staged" "$policy" || return 1
  else
    rm -f "$policy" || return 1
  fi
  rm -f "$staged"
}

# states: each package dpkg knows, "STATE NAME" a line (a library of
# several architectures once per architecture, as dpkg-query -L takes it).
states() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' 2>/dev/null
}
# have: of the states read, the packages the machine has, whole or in
# part, sorted: in any state but not-installed and config-files. One in
# config-files was removed, its conffiles kept: what is left (an init script
# and its links) is the owner's since, and an install cut there has undone
# itself before any maintainer script enabled a thing; out of before, one
# that a run then installs counts as the run's.
have() {
  awk '$1 != "not-installed" && $1 != "config-files" {print $2}' | sort -u
}
# owing: the packages of the owed record, sorted.
owing() {
  if [ -f "$owed" ]; then sed '/^$/d' "$owed" | sort -u; fi
}
# owe WORDS...: the owed record set to WORDS, written whole; none removes it.
owe() {
  local words
  words=$(printf '%s\n' "$@" | sed '/^$/d' | sort -u)
  if [ -z "$words" ]; then rm -f "$owed"; return; fi
  printf '%s\n' "$words" >"$owed.new" && sync "$owed.new" && mv -fT "$owed.new" "$owed" && sync "$state"
}
# disable BEFORE: disables at boot what the packages the machine has since
# BEFORE (a list) start, and sets new to them.
disable() {
  local -a units=() scripts=()
  local unit script link base
  # (sorted again: the killed run's locale may have sorted it otherwise)
  mapfile -t new < <(comm -13 <(printf '%s\n' "$1" | sed '/^$/d' | sort -u) <(states | have))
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
}
# settle BEFORE: disable BEFORE; new owed until listed (kept before the
# journal goes); then the policy back from the journal, the journal removed.
settle() {
  local -a owes
  disable "$1"
  mapfile -t owes < <(owing)
  owe "${owes[@]}" "${new[@]}" || return 1
  put_back "$journal/policy-rc.d" || return 1
  mv -T "$journal" "$state/ended.$$" && rm -rf "$state/ended.$$"
}

# survey: sets before to the packages the machine has but those owed, and
# missing to those of the lists and those owed not installed whole.
survey() {
  local known
  # One query for all of them (one each took seconds).
  known=$(states)
  before=$(comm -23 <(have <<<"$known") <(owing))
  mapfile -t missing < <({
    comm -23 <(printf '%s\n' "${pkgs[@]}") \
      <(awk '$1 == "installed" {sub(/:.*/, "", $2); print $2}' <<<"$known" | sort -u)
    comm -12 <(owing) <(awk '$1 != "installed"' <<<"$known" | have)
  } | sort -u)
}
survey
if ((${#missing[@]} == 0)) && ! [ -d "$journal" ] && ! ours "$policy" && ! [ -e "$owed" ]; then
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
dpkg_failed=0
if [ -d "$journal" ]; then
  echo "setup: a set-up was killed while it installed: ending its work" >&2
  # Its dpkg was cut with it, a package perhaps half-configured (apt then
  # refuses to install): configured here under our policy, as it would have
  # been, so that nothing starts, and counted with its packages.
  if ! ours "$policy"; then
    if foreign "$journal/policy-rc.d"; then exit 1; fi
    hold
  fi
  DEBIAN_FRONTEND=noninteractive dpkg --configure -a --force-confdef --force-confold || dpkg_failed=$?
  settle "$(cat "$journal/before")"
  killed=("${new[@]}")
elif ours "$policy"; then
  # Left by a set-up that kept nothing here (an older one): the machine's
  # own, where it kept one, back.
  put_back "$policy.kept-by-orvanta-setup"
  rm -f "$policy.kept-by-orvanta-setup"
fi
rm -rf "$state"/new.* "$state"/ended.* "$staged" "$owed.new"
# list WORDS...: build/setup-installed.txt, the killed run's with them;
# then owed no more but what of it is not installed whole.
list() {
  local -a owes
  { printf '%s\n' "${killed[@]}" "$@" | sed '/^$/d' | sort -u; } >"$record"
  mapfile -t owes < <(comm -12 <(owing) <(states | awk '$1 != "installed"' | have))
  owe "${owes[@]}"
  if ((${#owes[@]})); then
    echo "setup: not installed whole, so the set-up's until a run installs them (${owed#"$root"}): ${owes[*]}" >&2
  fi
}
if ((dpkg_failed)); then
  list
  echo "setup: dpkg --configure -a failed (status $dpkg_failed) on a killed set-up's install:" \
    "what it installed is disabled at boot, but dpkg's error above is left to fix" >&2
  exit 1
fi

survey
if ((${#missing[@]} == 0)); then
  # What is owed is installed whole (else it would be missing): disabled
  # and listed here.
  if [ -e "$owed" ]; then
    disable "$before"
    killed+=("${new[@]}")
  fi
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
hold

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
