#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Each part of the project lists its own packages in scripts/deps/*.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# One query for all of them (one each took seconds).
mapfile -t missing < <(comm -23 <(printf '%s\n' "${pkgs[@]}") \
  <(dpkg-query -W -f='${Status} ${Package}\n' 2>/dev/null | awk '$3 == "installed" {print $4}' | sort -u))
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
