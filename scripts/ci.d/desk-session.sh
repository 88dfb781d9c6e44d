#!/usr/bin/env bash
# The real desk program against the offline exchange on a virtual display,
# driven by the scripted session (the release build that test.sh made); fails
# when a step fails. Screenshots stay in build/ci-desk-session as artifacts.
# ci: alongside
set -euo pipefail
cd "$(dirname "$0")/../.."
timeout -k 10 600 bash scripts/desk-session.sh --build build/release --out build/ci-desk-session
