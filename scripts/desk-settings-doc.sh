#!/usr/bin/env bash
# Rewrites the settings reference of desk/core/README.md from the settings
# table (desk/core/desk_settings.h). The desk_settings_readme test fails while
# the README is not current.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target desk_settings_doc -j 4 >/dev/null
"build/$preset/desk/core/desk_settings_doc" --write desk/core/README.md
