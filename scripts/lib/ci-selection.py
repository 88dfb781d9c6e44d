#!/usr/bin/env python3
"""Checks a sanitizer step's test selection against the release tree.

    ci-selection.py DIR RELEASE CTEST-ARGS...

The CTEST-ARGS (the step's own: -R, -L, -E, -LE select; the others are
ignored when listing) must find in DIR every test they find in RELEASE,
where every test program is built. A test is missing from DIR when the
step's '# ci: build' header does not build its program there (ctest then
lists a <program>_NOT_BUILT entry, which no selection matches): the step
fails naming the tests and their programs instead of passing without them.
"""
import json
import os
import subprocess
import sys


def listing(tree, args):
    # Listing runs each test program once (the Qt ones chatter on stderr).
    return subprocess.Popen(['ctest', '--test-dir', tree, '--show-only=json-v1', *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def selected(tree, run):
    out, err = run.communicate()
    if run.returncode != 0:
        sys.stderr.write(err)
        sys.exit(f'ci-selection: ctest could not list the tests of {tree} ({run.returncode})')
    tests = {}
    for test in json.loads(out)['tests']:
        command = test.get('command') or ['?']
        tests[test['name']] = os.path.basename(command[0])
    return tests


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tree, release, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not os.path.isfile(os.path.join(release, 'CTestTestfile.cmake')):
        sys.exit(f'ci-selection: {release} holds no tests to compare with (bash scripts/build.sh release)')
    # Both at once: a step pays for one listing.
    there, here = listing(release, args), listing(tree, args)
    want = selected(release, there)
    have = selected(tree, here)
    missing = sorted(name for name in want if name not in have)
    shown = ' '.join(args)
    if not want:
        sys.exit(f'ci-selection: "{shown}" selects no test in {release}')
    if missing:
        programs = ' '.join(sorted({want[name] for name in missing}))
        print(f'ci-selection: "{shown}" selects {len(want)} tests in {release}, '
              f'{len(want) - len(missing)} of them in {tree}; {len(missing)} missing, of {programs} '
              f"(build it in the step's '# ci: build' header, or narrow the selection and say why there):",
              file=sys.stderr)
        for name in missing:
            print(f'  {name}  ({want[name]})', file=sys.stderr)
        sys.exit(1)
    print(f'ci-selection: {len(want)} tests selected in {tree}, as in {release}')


if __name__ == '__main__':
    main()
