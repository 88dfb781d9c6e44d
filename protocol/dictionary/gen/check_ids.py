#!/usr/bin/env python3
"""Finds protocol ids typed by hand: a hex literal of three or four digits
whose value is the TID of a package of packages.json, of a record one of
those packages carries, or of a query kind's parameter or row record.

    check_ids.py [--root DIR]   exit status 1 and one line per literal found

Shorter literals (0x01, 0xd) are bytes and flags, not TIDs. Decimal numbers
are not looked at: too many of them are counts. Left out are the dictionary
(the tables, the generator, the dictionary's own tests) and the transport
framework with its own test kits, which know no protocol and use TIDs as
opaque test data.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

EXTENSIONS = ('.h', '.hpp', '.cpp', '.cc', '.inc', '.py', '.sh', '.md', '.txt', '.cmake', '.in')
SKIPPED = (
    # The tables, their generator and the dictionary's tests, which check the
    # generated catalogue against TIDs written down apart from the table.
    'protocol/dictionary/',
    # The framework below the dictionary, and what speaks no protocol.
    'source/', 'platform/', 'testing/qvexpeer/', 'fuzz/channel/', 'bench/flow/', 'dbf/', 'updater/',
)
LITERAL = re.compile(r'\b0[xX]([0-9a-fA-F]{3,4})\b')


def known_ids(dictionary):
    _, records = generate.load(os.path.join(dictionary, 'records.json'))
    packages, queries = generate.load_packages(os.path.join(dictionary, 'packages.json'), records)
    by_name = {r['name']: r['tid'] for r in records}
    ids = {}
    for p in packages:
        ids.setdefault(p['tid'], f"package {p['name']}")
        for leaf in p['leaves']:
            ids.setdefault(by_name[leaf], f'record {leaf}')
    for kind, param, row in queries:
        ids.setdefault(param['tid'], f"record {param['name']}")
        ids.setdefault(row['tid'], f"record {row['name']}")
    return ids


def files(root):
    """The tracked files, or every file when root is no git work tree."""
    listed = subprocess.run(['git', 'ls-files', '-z'], cwd=root, capture_output=True)
    if listed.returncode == 0:
        paths = listed.stdout.decode().split('\0')
    else:
        paths = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith('.') and d != 'build']
            paths += [os.path.relpath(os.path.join(folder, n), root).replace(os.sep, '/') for n in names]
    for path in sorted(paths):
        if path and path.endswith(EXTENSIONS) and not path.startswith(SKIPPED):
            yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument('--root', default=os.path.join(here, '..', '..', '..'))
    args = parser.parse_args()
    ids = known_ids(os.path.join(here, '..'))
    found = 0
    for path in files(args.root):
        with open(os.path.join(args.root, path), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                for m in LITERAL.finditer(line):
                    value = int(m.group(1), 16)
                    if value in ids:
                        print(f'{path}:{number}: {m.group(0)} is the TID of {ids[value]}; use its generated name')
                        found += 1
    if found:
        print(f'{found} protocol id(s) typed by hand; the names are in qvex_packages.h, Record::kTid and '
              'qvex_query_kinds.inc', file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
