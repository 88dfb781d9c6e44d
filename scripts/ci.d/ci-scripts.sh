#!/usr/bin/env bash
# CI's own scripts, run on stubs (scripts/ci_scripts_test.py; nothing real
# is built or tested): scripts/test.sh fails when a test of the main run, a
# step of any lane or a build fails, when a ctest finds no test, and when a
# step, the main run or its replays hang (ended at the bound, named), ends
# and names what they leave running, and runs the other steps all the
# same; the tests under load, starved, run at nice 19 pinned beside their
# CPU's busy loops, which end with the script, killed too; the desk
# session fails when it ran nothing, when a window a step drives does not
# come and when a scenario file's step drops out (a step function
# registered by no line, a file that returns before its scenario lines or
# defines a step function of another file again), and CI's desk lane when
# a part fails or its parts ran other than each registered step once; readme-install.sh runs every code block of its section and fails
# on any command that fails and on a block it cannot run; the set-up
# leaves no service of what it installs started or enabled at boot (a run
# killed inside dpkg too, and a package a failed run left half done); the
# main command installs no test server nor test toolchain and builds what
# it runs; the commands print their usage
# for --help and refuse an option they do not take, doing nothing else.
# It runs from the start, beside the release build (ci: early), and its
# failure stops the run before the lanes, so that a gate which lets a
# failure through is caught before the long steps that rely on it. Its
# bound is for a hang: 90 s and 130 CPU-s alone at a load of 5, and the
# release build shares the CPUs with it.
# ci: early
# ci: bound 600
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/ci_scripts_test.py
