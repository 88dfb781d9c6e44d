#!/usr/bin/env python3
"""scripts/api-docs.py --check fails on a disconnect reason it cannot place,
naming it, on a copy of the checkout."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(TOP, 'scripts', 'api-docs.py')
TABLE = os.path.join('source', 'qvex', 'disconnect_reasons.tsv')


def copy_checkout(to):
    def skipped(folder, names):
        if os.path.abspath(folder) != TOP:
            return [n for n in names if n == '.git']
        return [n for n in names if n == '.git' or n.startswith('build')]
    shutil.copytree(TOP, to, ignore=skipped)


def stamps(root):
    """Each file's size and time under root, by its path there."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            st = os.stat(os.path.join(folder, name))
            found[os.path.relpath(os.path.join(folder, name), root)] = (st.st_size, st.st_mtime_ns)
    return found


def restore(root, copied):
    """The copy as it was copied (copied: its stamps then): a file written
    since is copied again, one added goes, one removed comes back. Cheaper
    than a new copy of the whole checkout, which a loaded machine took
    minutes to make a dozen times."""
    now = stamps(root)
    for rel in now:
        if rel not in copied:
            os.remove(os.path.join(root, rel))
    for rel, stamp in copied.items():
        if now.get(rel) != stamp:
            shutil.copy2(os.path.join(TOP, rel), os.path.join(root, rel))


class ApiDocsCheck(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, 'checkout')
        copy_checkout(self.root)
        # copytree keeps the files' times: any write after makes them differ
        self.copied = stamps(self.root)

    def tearDown(self):
        self.work.cleanup()

    def run_docs(self, mode):
        result = subprocess.run([sys.executable, SCRIPT, mode, '--root', self.root],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def append(self, relative, text):
        with open(os.path.join(self.root, relative), 'a', encoding='utf-8') as f:
            f.write(text)

    def test_the_checkout_as_it_is_passes(self):
        code, out = self.run_docs('--check')
        self.assertEqual(code, 0, out)

    def test_reasons_it_cannot_place_fail_the_check_by_name(self):
        # Each on a fresh copy: (what, file, text appended, said).
        cases = [
            ('an enum entry written by hand, without a comment',
             os.path.join('source', 'qvex', 'qvexwire.h'),
             '\nnamespace KirvBase {\nenum MoreReasons { kDisconnectTooSlow = -19 };\n}\n',
             os.path.join('source', 'qvex', 'qvexwire.h') + ':'),
            ('a constant written by hand, with a comment',
             os.path.join('traderapi', 'src', 'api_common.h'),
             '\ninline constexpr int kReasonLookupEnded = -23;  // the lookup ended\n',
             'kReasonLookupEnded'),
            ('a row of no layer', TABLE, 'desk\tkDisconnectByDesk\t-30\tjqtraderapi\tthe desk ended it\t断开\n',
             "layer 'desk'"),
            ('a row of no API library', TABLE, 'client\tkReasonX\t-30\tqjOVA\tx\t-\n', "library 'qjOVA'"),
            ('a row without its text', TABLE, 'client\tkReasonX\t-30\tjqmdapi\n', '4 columns'),
            ('a value taken twice', TABLE, 'client\tkReasonAgain\t-18\tjqmdapi\tagain\t-\n',
             'value -18 already taken'),
            ('a name taken twice', TABLE, 'client\tkDisconnectIdle\t-30\tjqmdapi\tagain\t-\n',
             'name kDisconnectIdle already'),
            ('a positive value', TABLE, 'client\tkReasonUp\t5\tjqmdapi\tup\t-\n', 'value 5'),
            ('a name of no reason', TABLE, 'client\tReasonX\t-30\tjqmdapi\tx\t-\n', "name 'ReasonX'"),
            # The desk tells of every reason of the trading link, and of no other.
            ('a trader reason without its desk text', TABLE,
             'client\tkReasonSilentFront\t-30\tjqtraderapi\tthe front said nothing\t-\n',
             'jqtraderapi gives kReasonSilentFront: the desk column needs'),
            ('a desk text the trader never gives', TABLE,
             'client\tkReasonMdOnly\t-30\tjqmdapi\tonly market data\t行情断开\n',
             'jqtraderapi never gives kReasonMdOnly'),
        ]
        for what, relative, text, said in cases:
            with self.subTest(what):
                restore(self.root, self.copied)
                self.append(relative, text)
                for mode in ('--check', '--write'):
                    code, out = self.run_docs(mode)
                    self.assertNotEqual(code, 0, f'{mode}: {out}')
                    self.assertIn(said, out)

    def test_a_new_row_reaches_the_tables_of_its_libraries(self):
        self.append(TABLE, 'client\tkReasonOnlyMd\t-31\tjqmdapi\tonly the market-data library says it\t-\n')
        code, out = self.run_docs('--check')
        self.assertNotEqual(code, 0, out)
        self.assertIn('mdapi/README.md', out)
        self.assertNotIn('traderapi/README.md', out)
        code, out = self.run_docs('--write')
        self.assertEqual(code, 0, out)
        with open(os.path.join(self.root, 'mdapi', 'README.md'), encoding='utf-8') as f:
            self.assertIn('| -31 | `kReasonOnlyMd` | only the market-data library says it |', f.read())
        code, out = self.run_docs('--check')
        self.assertEqual(code, 0, out)

    def test_a_trader_reason_reaches_the_desks_table(self):
        self.append(TABLE, 'client\tkReasonFrontGone\t-31\tjqtraderapi\tthe front went away\t前置已撤销\n')
        code, out = self.run_docs('--check')
        self.assertNotEqual(code, 0, out)
        self.assertIn(os.path.join('desk', 'ui', 'README.md'), out)
        code, out = self.run_docs('--write')
        self.assertEqual(code, 0, out)
        with open(os.path.join(self.root, 'desk', 'ui', 'README.md'), encoding='utf-8') as f:
            self.assertIn('| -31 | `kReasonFrontGone` | "9999,9999,9999,  前置已撤销" |', f.read())


if __name__ == '__main__':
    unittest.main()
