#!/usr/bin/env bash
# The operating system is reached through platform/ alone, so that a port
# touches that folder only. Fails on any #include of a checked system header
# outside platform/ that system-headers.allow does not allow, and on allow
# entries that no longer match anything or give no reason.
# ci: bound 120
set -euo pipefail
cd "$(dirname "$0")/../.."
allow_file=scripts/ci.d/system-headers.allow
checked='unistd\.h|sys/[^>]*\.h|fcntl\.h|poll\.h|netinet/[^>]*|arpa/[^>]*|netdb\.h|net/[^>]*|ifaddrs\.h|spawn\.h|sched\.h|dirent\.h|signal\.h|pthread\.h|linux/[^>]*'

# Every hit as "path:line:header".
mapfile -t hits < <(
  find . \( -path ./platform -o -path ./.git -o -path './build*' -o -path ./out \
            -o -name CMakeFiles -o -name '_deps' \) -prune -o \
         -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 |
    xargs -0 -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($checked)>" |
    sed -E "s|^\./||; s|^([^:]*):([0-9]+):.*<([^>]*)>.*|\1:\2:\3|" | LC_ALL=C sort -t: -k1,1 -k2,2n)

globs=() headers=() lines=() problems=0
lineno=0
while IFS= read -r raw || [ -n "$raw" ]; do
  lineno=$((lineno + 1))
  entry=${raw%%#*}
  read -r glob header extra <<<"$entry" || true
  [ -n "${glob:-}" ] || continue
  why=""
  [[ $raw == *#* ]] && why=${raw#*#}
  if [ -z "${header:-}" ] || [ -n "${extra:-}" ] || [ -z "${why// /}" ]; then
    echo "$allow_file:$lineno: want '<path glob> <header glob or *>  # why': $raw"
    problems=$((problems + 1))
    continue
  fi
  globs+=("$glob") headers+=("$header") lines+=("$lineno")
done < <(cat "$allow_file" 2>/dev/null || true)

declare -a used
for ((i = 0; i < ${#globs[@]}; i++)); do used[i]=0; done
for hit in "${hits[@]}"; do
  path=${hit%%:*}
  header=${hit##*:}
  allowed=0
  for ((i = 0; i < ${#globs[@]}; i++)); do
    # shellcheck disable=SC2053  # the entries are globs
    if [[ $path == ${globs[i]} && $header == ${headers[i]} ]]; then
      allowed=1
      used[i]=1
    fi
  done
  if [ "$allowed" = 0 ]; then
    line=${hit#*:}
    echo "$path:${line%%:*}: includes <$header>; call it through platform/"
    problems=$((problems + 1))
  fi
done
for ((i = 0; i < ${#globs[@]}; i++)); do
  if [ "${used[i]}" = 0 ]; then
    echo "$allow_file:${lines[i]}: '${globs[i]} ${headers[i]}' allows nothing any more; remove it"
    problems=$((problems + 1))
  fi
done

if [ "$problems" -gt 0 ]; then
  echo "system headers outside platform/: $problems problem(s)"
  exit 1
fi
echo "system headers outside platform/: none but the allowed ones (${#hits[@]})"
