#!/usr/bin/env bash
# Installs jqtraderapi from a build folder into a scratch prefix and builds a
# program against it twice: through the CMake package and through pkg-config;
# then once more by the README's pkg-config line, and runs that from a copy
# of the runtime files alone (scripts/lib/api-install-test.sh).
# Usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/api-install-test.sh"
api_install_test jqtraderapi trader_api.h jq_trader_records.h "$1" "$2" "$(dirname "$0")/../README.md"
