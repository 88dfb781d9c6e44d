#!/usr/bin/env bash
# The set-up (scripts/setup.sh, which CI has just run) left no service of the
# packages it installed enabled at boot or running: none of their systemd
# units is wanted by a target or linked otherwise under /etc/systemd/system
# (a mask, a link to /dev/null, starts nothing), none of their init scripts
# has an S link in /etc/rc?.d, and none is active where systemd runs. On a
# fresh machine the test servers (nginx, vsftpd) are among them. Packages
# that were installed before the set-up are not its business: it checks
# those of build/setup-installed.txt. Nor is a set-up's install left under
# way: its policy-rc.d, which keeps every service from starting in any apt
# run of the machine, or its journal; nor the packages it still owes (left
# not installed whole by a run that failed or was killed, or not yet
# listed): whatever configures one later enables its services again.
# ci: before-build
# ci: bound 120
set -euo pipefail
cd "$(dirname "$0")/../.."
# The system's root: / but in the tests of this step.
root=${SETUP_ROOT:-}
. scripts/lib/package-services.sh
record=build/setup-installed.txt
policy=$root/usr/sbin/policy-rc.d
if [ -f "$policy" ] && grep -qxF "$setup_policy_mark" "$policy"; then
  echo "setup-services: /usr/sbin/policy-rc.d is the set-up's, which lets no service start (exit 101): a set-up was killed; run scripts/setup.sh again" >&2
  exit 1
fi
if [ -e "$root$setup_journal" ]; then
  echo "setup-services: $setup_journal stands: a set-up was killed while it installed; run scripts/setup.sh again" >&2
  exit 1
fi
if [ -e "$root$setup_owed" ]; then
  mapfile -t owed < <(sed '/^$/d' "$root$setup_owed")
  echo "setup-services: $setup_owed stands: ${owed[*]:-(empty)}, the set-up's (a run of it failed or was" \
    "killed), not yet installed whole, disabled at boot and listed; run scripts/setup.sh again" >&2
  exit 1
fi
[ -f "$record" ] || { echo "setup-services: no $record: scripts/setup.sh did not run here" >&2; exit 1; }
mapfile -t pkgs < <(sed '/^$/d' "$record")
if ((${#pkgs[@]} == 0)); then
  echo "setup-services: the set-up installed no package"
  exit 0
fi
package_services "${pkgs[@]}"
left=()
for unit in "${units[@]}"; do
  while IFS= read -r -d '' link; do
    left+=("$unit: ${link#"$root"} -> $(readlink "$link")")
  done < <(unit_links "$unit")
  if [ -z "$root" ] && [ -d /run/systemd/system ] && systemctl --quiet is-active "$unit"; then
    left+=("$unit: active")
  fi
done
for script in "${scripts[@]}"; do
  for link in "$root"/etc/rc[S0-6].d/S[0-9][0-9]"$script"; do
    if [ -L "$link" ]; then left+=("/etc/init.d/$script: ${link#"$root"}"); fi
  done
done
echo "setup-services: the set-up installed ${#pkgs[@]} package(s) with ${#units[@]} systemd unit(s)" \
  "(${units[*]:-none}) and ${#scripts[@]} init script(s) (${scripts[*]:-none})"
if ((${#left[@]})); then
  printf 'setup-services: left enabled or running: %s\n' "${left[@]}" >&2
  exit 1
fi
echo "setup-services: none is enabled at boot or running"
