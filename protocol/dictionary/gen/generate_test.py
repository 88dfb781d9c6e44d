#!/usr/bin/env python3
"""The generator refuses a data table it cannot turn into a sound dictionary."""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, 'generate.py')

GOOD = {
    'types': {'QvexFrontIDType': [7, 4], 'QvexDateType': [12, 9], 'UINT16': [2, 2]},
    'records': [
        {'name': 'QvexGwLogoutField', 'tid': '0x0002', 'size': 24, 'catalogue': 'qvex',
         'family': 'core', 'members': [['FrontID', 'QvexFrontIDType', 1],
                                       ['CurrDate', 'QvexDateType', 0],
                                       ['CurrTime', 'QvexDateType', 0]]},
        {'name': 'QryReqInfoField', 'tid': '0xFF01', 'size': 8, 'catalogue': 'query',
         'family': 'query', 'members': [['RequestID', 'QvexFrontIDType', 1],
                                        ['QueryID', 'UINT16', 1]]},
    ],
}


def run(table):
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, 'records.json')
        with open(path, 'w') as f:
            json.dump(table, f)
        result = subprocess.run([sys.executable, GENERATOR, '--table', path,
                                 '--out', os.path.join(work, 'out')],
                                capture_output=True, text=True)
        return result.returncode, result.stderr, sorted(os.listdir(work))


class GenerateTest(unittest.TestCase):
    def test_sound_table_generates(self):
        code, err, files = run(GOOD)
        self.assertEqual(code, 0, err)
        self.assertIn('out', files)

    def test_unsound_tables_are_refused_by_name(self):
        def broken(change):
            table = copy.deepcopy(GOOD)
            change(table)
            return table
        cases = [
            ('size disagrees with layout', lambda t: t['records'][0].update(size=22),
             'QvexGwLogoutField: listed as 22 bytes, its members make 24'),
            ('unknown type', lambda t: t['records'][0]['members'][1].__setitem__(1, 'QvexNoType'),
             'unknown type QvexNoType'),
            ('scalar of the wrong size', lambda t: t['types'].update(QvexFrontIDType=[7, 8]),
             'kind 7 cannot be 8 bytes'),
            ('name too long', lambda t: t['records'][0]['members'][0].__setitem__(0, 'F' * 65),
             'name too long'),
            ('query record before a Qvex record', lambda t: t['records'].reverse(),
             'a Qvex record after the query-search records'),
            ('repeated member', lambda t: t['records'][0]['members'].append(
                ['FrontID', 'QvexFrontIDType', 0]), 'a member name repeats'),
            ('reference to a missing record', lambda t: t['records'][1].update(
                like={'relation': 'members-as', 'record': 'QvexNoField'}), 'QvexNoField'),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                code, err, files = run(broken(change))
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)
                self.assertNotIn('out', files)


if __name__ == '__main__':
    unittest.main()
