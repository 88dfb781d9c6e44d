#!/usr/bin/env python3
"""The tests scripts/test-under-load.sh runs in a sanitizer tree.

    under-load-selection.py DIR SANITIZER [CTEST-SELECTION...]

Prints a ctest -I list (Start,End,Stride,then the numbers) of the tests of
DIR that CTEST-SELECTION (-R, -L, -LE...) selects to run, and tells on
stderr what it leaves out. ctest numbers -I among the tests the rest of the
selection keeps, so the list is to be given with that same selection.
Left out are:
- in any sanitizer tree, the tests whose program the tree did not build,
  or a program of the tree that a test script or a shell's command line is
  given (a CI tree builds only what its steps name; ctest would fail them);
- in a ThreadSanitizer tree (SANITIZER "thread"), the tests whose program,
  or a program of the tree that a test script is given, links Qt (the
  window tests of label gui, the updater's): Qt and glib, under it, are not
  built for TSan, which does not see their locks and atomics and so reports
  races inside them that are none. The headless programs of label gui are
  built for it whole and stay.
"""
import json
import os
import re
import subprocess
import sys

QT = re.compile(r'^\s*libQt5\w*\.so')


def links_qt(program, seen):
    if program not in seen:
        out = subprocess.run(['ldd', program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        seen[program] = any(QT.match(line) for line in out.splitlines())
    return seen[program]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tree, sanitizer, selection = sys.argv[1], sys.argv[2], sys.argv[3:]
    tree_abs = os.path.realpath(tree)
    listing = subprocess.run(['ctest', '--test-dir', tree, '--show-only=json-v1', *selection], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    keep, not_built, qt = [], {}, {}
    seen = {}
    for number, test in enumerate(json.loads(listing)['tests'], 1):
        command = test.get('command') or []
        if not command or not os.path.isfile(command[0]):
            program = os.path.basename(command[0]) if command else test['name']
            not_built.setdefault(re.sub(r'_NOT_BUILT$', '', program), []).append(test['name'])
            continue
        # A script's test names the tree's programs it runs among its
        # arguments (as such, as -DNAME=path, or inside a shell's command line).
        named = re.compile(re.escape(tree_abs + os.sep) + r'[^\s"\';|&]+')
        missing = [p for a in command[1:] for p in named.findall(a) if not os.path.exists(p)]
        if missing:
            not_built.setdefault(os.path.basename(missing[0]), []).append(test['name'])
            continue
        if sanitizer == 'thread':
            # The program itself, or one of the tree's that a script is given.
            programs = [command[0]] + [a for a in command[1:] if os.path.isfile(a) and os.access(a, os.X_OK)
                                       and os.path.realpath(a).startswith(tree_abs + os.sep)]
            qt_programs = [os.path.basename(p) for p in programs if links_qt(p, seen)]
            if qt_programs:
                qt.setdefault(qt_programs[0], []).append(test['name'])
                continue
        keep.append(number)

    if not_built:
        print(f'test-under-load: left out the tests of {len(not_built)} programs {tree} does not build: '
              f'{" ".join(sorted(not_built))}', file=sys.stderr)
    if qt:
        names = ', '.join(f'{k} ({len(v)})' for k, v in sorted(qt.items()))
        print(f'test-under-load: left out {sum(len(v) for v in qt.values())} tests of programs that link Qt '
              f'(Qt and glib are not built for ThreadSanitizer, which reports races inside them that are '
              f'none): {names}', file=sys.stderr)
    if not keep:
        sys.exit(f'test-under-load: no test of {tree} is left to run')
    print('0,0,0,' + ','.join(map(str, keep)))


if __name__ == '__main__':
    main()
