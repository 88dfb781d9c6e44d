# shellcheck shell=bash
# Sourced by scripts/setup.sh and scripts/ci.d/setup-services.sh: the
# services that packages bring and the links that start them at boot.
# $root is the system's root: "" but in the scripts' tests.

# While scripts/setup.sh installs, its policy-rc.d (that line in it) keeps
# every service from starting, and its journal (the machine's own policy,
# what was installed before) stands: both gone when it ends.
# shellcheck disable=SC2034 # (read by the scripts that source this)
setup_policy_mark='# scripts/setup.sh is installing: no service starts until it ends'
# shellcheck disable=SC2034
setup_journal=/var/lib/orvanta-setup/install
# The packages a set-up put on the machine, whole or in part, that no run
# has yet disabled at boot once they were installed whole and listed (one a
# line): the set-up's, not the owner's, while they stand there.
# shellcheck disable=SC2034
setup_owed=/var/lib/orvanta-setup/owed

# package_services PKG...: sets the arrays units (their systemd units) and
# scripts (their init scripts).
package_services() {
  local pkg file
  units=()
  scripts=()
  for pkg; do
    while IFS= read -r file; do
      if [[ $file =~ ^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer|path)$ ]]; then
        units+=("${file##*/}")
      elif [[ $file =~ ^/etc/init\.d/[^/]+$ ]]; then
        scripts+=("${file##*/}")
      fi
    done < <(dpkg-query -L "$pkg" 2>/dev/null)
  done
}

# unit_links UNIT: the links under /etc/systemd/system named after the unit
# or pointing to it (an alias), a template's instances too, each ended by a
# NUL; a mask (a link to /dev/null) is the owner's and is not among them.
unit_links() {
  local name=${1/@./@*.}
  [ -d "$root/etc/systemd/system" ] || return 0
  find "$root/etc/systemd/system" -type l \( -name "$name" -o -lname "$name" -o -lname "*/$name" \) \
    ! -lname /dev/null -print0
}
