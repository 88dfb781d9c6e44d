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


PACKAGES_GOOD = {
    'packages': [
        {'name': 'RspGwLogout', 'tid': '0x0002', 'from': 'front', 'flow': 'dialog', 'leaves': ['QvexGwLogoutField']},
        {'name': 'ReqQry', 'tid': '0xFFEE', 'from': 'client', 'flow': 'query', 'leaves': ['QryReqInfoField']},
    ],
    'queries': ['Exchange'],
}


def packages_table():
    table = copy.deepcopy(GOOD)
    table['records'] += [
        {'name': 'QrySearchExchangeParam', 'tid': '0x1001', 'size': 4, 'catalogue': 'query', 'family': 'query',
         'members': [['PARAM1', 'QvexFrontIDType', 0]]},
        {'name': 'QrySearchExchangeSet', 'tid': '0x1002', 'size': 4, 'catalogue': 'query', 'family': 'query',
         'members': [['EXCHANGEID', 'QvexFrontIDType', 0]]},
    ]
    return table


def run_packages(packages, table=None):
    with tempfile.TemporaryDirectory() as work:
        records = os.path.join(work, 'records.json')
        path = os.path.join(work, 'packages.json')
        with open(records, 'w') as f:
            json.dump(table or packages_table(), f)
        with open(path, 'w') as f:
            json.dump(packages, f)
        out = os.path.join(work, 'out')
        result = subprocess.run([sys.executable, GENERATOR, '--table', records, '--packages', path, '--out', out],
                                capture_output=True, text=True)
        texts = {}
        for name in ('qvex_packages.h', 'qvex_query_kinds.inc'):
            if os.path.exists(os.path.join(out, name)):
                with open(os.path.join(out, name)) as f:
                    texts[name] = f.read()
        return result.returncode, result.stderr, texts


class GeneratePackagesTest(unittest.TestCase):
    def test_sound_table_names_every_package_and_query_kind(self):
        code, err, texts = run_packages(PACKAGES_GOOD)
        self.assertEqual(code, 0, err)
        self.assertIn('inline constexpr std::uint16_t kReqQry = 0xFFEE;', texts['qvex_packages.h'])
        self.assertIn('case kRspGwLogout: return "RspGwLogout";', texts['qvex_packages.h'])
        self.assertIn('JQ_QUERY_KIND(Exchange, 0x1001, 0x1002)', texts['qvex_query_kinds.inc'])

    def test_unsound_tables_are_refused_by_name(self):
        def broken(change, table_change=None):
            packages = copy.deepcopy(PACKAGES_GOOD)
            change(packages)
            table = packages_table()
            if table_change:
                table_change(table)
            return packages, table
        cases = [
            ('two packages, one TID', lambda p: p['packages'][1].update(tid='0x0002'), None,
             'package ReqQry: TID 0x0002 is the TID of RspGwLogout too'),
            ('one name twice', lambda p: p['packages'][1].update(name='RspGwLogout'), None,
             'package RspGwLogout: listed twice'),
            ('TID 0', lambda p: p['packages'][0].update(tid='0x0000'), None, 'not a 16-bit package TID'),
            ('TID beyond 16 bits', lambda p: p['packages'][1].update(tid='0x10000'), None,
             'not a 16-bit package TID'),
            ('not in TID order', lambda p: p['packages'].reverse(), None, 'not in TID order'),
            ('unknown leaf', lambda p: p['packages'][0]['leaves'].append('QvexNoField'), None,
             'package RspGwLogout: leaf QvexNoField is not in the table'),
            ('no leaf', lambda p: p['packages'][0].update(leaves=[]), None, 'no leaf record'),
            ('unknown sender', lambda p: p['packages'][0].update(**{'from': 'desk'}), None, "sent by 'desk'"),
            ('name that is no identifier', lambda p: p['packages'][0].update(name='Rsp Logout'), None,
             'not a name'),
            ('query kind without records', lambda p: p['queries'].append('Trade'), None,
             'query Trade: QrySearchTradeParam or QrySearchTradeSet is not a query-search record'),
            ('query kind twice', lambda p: p['queries'].append('Exchange'), None, 'query Exchange: listed twice'),
            ('row TID not the parameter TID + 1', lambda p: None,
             lambda t: t['records'][3].update(tid='0x1003'),
             'query Exchange: the row TID 0x1003 does not follow the parameter TID 0x1001'),
        ]
        for what, change, table_change, message in cases:
            with self.subTest(what):
                packages, table = broken(change, table_change)
                code, err, texts = run_packages(packages, table)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)
                self.assertEqual(texts, {})


CHECKER = os.path.join(HERE, 'check_ids.py')


def check_tree(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECKER, '--root', root], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckIdsTest(unittest.TestCase):
    def test_protocol_ids_typed_by_hand_are_found_by_file_and_line(self):
        code, out = check_tree({
            'traderapi/src/a.cpp': 'int x;\n    case 0x4001: return 0;\n',
            'testing/b.py': "body(0X000D, [(0x1af, b'')])\n",
            'bench/c.md': 'the query 0x1035\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('traderapi/src/a.cpp:2: 0x4001 is the TID of package RspInputOrder', out)
        self.assertIn('testing/b.py:1: 0X000D is the TID of package NtfCommFluxChanged', out)
        self.assertIn('testing/b.py:1: 0x1af is the TID of record QvexQryUserLoginField', out)
        self.assertIn('bench/c.md:1: 0x1035', out)

    def test_test_data_bytes_and_the_framework_pass(self):
        code, out = check_tree({
            'traderapi/test/a.cpp': 'leaf(0x7777, 0x01, 0xd, 4, 338, 0x0400, 0xFFFF);\n',
            'source/qvex/b_test.cpp': 'begin_package(0x4000);\n',
            'testing/qvexpeer/c.cpp': 'store16(p, 0x4016);\n',
            'protocol/dictionary/d_test.cpp': '{true, 0x1035},\n',
        })
        self.assertEqual(code, 0, out)


API_GENERATOR = os.path.join(HERE, 'generate_api.py')
API_GOOD = {
    'records': [
        {'name': 'CKIRVQvexJQGwLogoutField', 'size': 24, 'header': 'common', 'wire': 'QvexGwLogoutField',
         'members': [['FrontID', 'QvexFrontIDType'], ['CurrDate', 'QvexDateType'], ['CurrTime', 'QvexDateType']]},
        {'name': 'CKIRVQvexJQQryField', 'size': 8, 'header': 'trader', 'wire': 'QryReqInfoField',
         'members': [['Request', 'QvexFrontIDType'], ['Query', 'UINT16']]},
    ],
}


def run_api(api):
    with tempfile.TemporaryDirectory() as work:
        table = os.path.join(work, 'records.json')
        path = os.path.join(work, 'api_records.json')
        with open(table, 'w') as f:
            json.dump(GOOD, f)
        with open(path, 'w') as f:
            json.dump(api, f)
        out = os.path.join(work, 'out')
        result = subprocess.run([sys.executable, API_GENERATOR, '--table', table, '--api', path, '--out', out],
                                capture_output=True, text=True)
        copies = ''
        if os.path.exists(os.path.join(out, 'jq_api_copy.inc')):
            with open(os.path.join(out, 'jq_api_copy.inc')) as f:
                copies = f.read()
        return result.returncode, result.stderr, copies


class GenerateApiTest(unittest.TestCase):
    def test_sound_table_generates_copies_by_name_and_position(self):
        code, err, copies = run_api(API_GOOD)
        self.assertEqual(code, 0, err)
        self.assertIn('jq_copy_text(b.CurrDate, sizeof(b.CurrDate), a.CurrDate, sizeof(a.CurrDate));', copies)
        # Not a query parameter: copied by name, so differently named members are not paired.
        self.assertNotIn('a.Request', copies)

    def test_unsound_tables_are_refused_by_name(self):
        def broken(change):
            table = copy.deepcopy(API_GOOD)
            change(table)
            return table
        cases = [
            ('size disagrees', lambda t: t['records'][0].update(size=20),
             'CKIRVQvexJQGwLogoutField: listed as 20 bytes, its members make 24'),
            ('unknown wire record', lambda t: t['records'][0].update(wire='QvexNoField'),
             'wire record QvexNoField is not in the protocol table'),
            ('unknown header', lambda t: t['records'][0].update(header='desk'), 'unknown header desk'),
            ('text on one side only', lambda t: (t['records'][0]['members'][1].__setitem__(1, 'QvexFrontIDType'),
                                                 t['records'][0].update(size=20)),
             'text on one side only'),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                code, err, _ = run_api(broken(change))
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)


if __name__ == '__main__':
    unittest.main()
