#!/usr/bin/env python3
"""scripts/lib/install-checks.sh and runtime-copy-check.sh, as the install
tests use them under set -euo pipefail: a check holds on what is right, and
one that fails, or any other command that fails, says what failed."""
import os
import subprocess
import tempfile
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIB = os.path.join(TOP, 'scripts', 'lib')
HANG = 60  # seconds: a bound for a hang, not a figure for a busy machine

TARGETS = 'usr/lib/cmake/x/xTargets.cmake'
INCLUDE = '${_IMPORT_PREFIX}/include'


def targets(*folders):
    return ('set_target_properties(x::x PROPERTIES\n'
            f'  INTERFACE_INCLUDE_DIRECTORIES "{";".join(folders)}"\n)\n')


def pc(libdir='${prefix}/lib'):
    return ('prefix=${pcfiledir}/../..\n'
            f'libdir={libdir}\n'
            'includedir=${prefix}/include/x\n'
            'Name: x\nDescription: x\nVersion: 1\nLibs: -L${libdir} -lx\nCflags: -I${includedir}\n')


class InstallChecks(unittest.TestCase):
    def run_script(self, body, files):
        """Runs body after the library is sourced, in a scratch folder
        holding files: (status, stderr)."""
        with tempfile.TemporaryDirectory() as work:
            for relative, text in files.items():
                path = os.path.join(work, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
            script = os.path.join(work, 'demo.sh')
            with open(script, 'w', encoding='utf-8') as f:
                f.write('set -euo pipefail\n'
                        f'. {LIB}/install-checks.sh\n'
                        f'. {LIB}/runtime-copy-check.sh\n'
                        'install_checks demo_install\n'
                        f'cd {work}\n' + textwrap.dedent(body))
            result = subprocess.run(['bash', script], stdin=subprocess.DEVNULL, capture_output=True,
                                    text=True, timeout=HANG)
            return result.returncode, result.stderr.replace(work, 'WORK')

    def test_checks_hold_on_what_is_right(self):
        # (what, body, files)
        cases = [
            ('a file the install put', 'install_need_file "$PWD/usr/include/x/x.h"',
             {'usr/include/x/x.h': ''}),
            ('the first library found', 'lib=$(install_find_first "$PWD/usr" "libx.so*"); [ -f "$lib" ]',
             {'usr/lib/libx.so.1': ''}),
            ('each folder once, include/ among them', f'install_check_include_dirs {TARGETS}',
             {TARGETS: targets(INCLUDE, INCLUDE + '/x')}),
            # More than a pipe holds after include/: a reader that stops at
            # the first line would leave its writer with lines to write.
            ('include/ first in a long list', f'install_check_include_dirs {TARGETS}',
             {TARGETS: targets(INCLUDE, *(f'{INCLUDE}/x{i:06}' for i in range(20000)))}),
            ('a pkg-config file that finds its folders',
             'PKG_CONFIG_PATH=$PWD/usr/lib/pkgconfig install_check_pkg_config x "$PWD/usr/lib" x.h',
             {'usr/lib/pkgconfig/x.pc': pc(), 'usr/include/x/x.h': ''}),
            ('a header that compiles alone', 'install_check_headers_alone usr/include/x',
             {'usr/include/x/x.h': '#pragma once\nint x_answer();\n'}),
        ]
        for what, body, files in cases:
            with self.subTest(what):
                self.assertEqual(self.run_script(body, files), (0, ''))

    def test_what_fails_says_what_failed(self):
        # (what, body, files, words the message holds)
        cases = [
            ('a file missing', 'install_need_file "$PWD/usr/include/x/x.h"', {},
             'no file WORK/usr/include/x/x.h after the install'),
            ('no library found', 'lib=$(install_find_first "$PWD/usr" "libx.so*")', {'usr/lib/other': ''},
             'nothing named libx.so* under WORK/usr'),
            ('a folder named twice', f'install_check_include_dirs {TARGETS}',
             {TARGETS: targets(INCLUDE, INCLUDE + '/x', INCLUDE + '/x')},
             f'xTargets.cmake names an include folder twice: {INCLUDE}/x'),
            ('include/ not named', f'install_check_include_dirs {TARGETS}',
             {TARGETS: targets(INCLUDE + '/x')},
             f'xTargets.cmake does not name {INCLUDE} among its include folders: {INCLUDE}/x'),
            ('pkg-config names another libdir',
             'PKG_CONFIG_PATH=$PWD/usr/lib/pkgconfig install_check_pkg_config x "$PWD/usr/lib" x.h',
             {'usr/lib/pkgconfig/x.pc': pc('${prefix}/lib64'), 'usr/include/x/x.h': ''},
             "pkg-config gives x's libdir as 'WORK/usr/lib/pkgconfig/../../lib64'; the library lies in WORK/usr/lib"),
            ('pkg-config names an includedir without the header',
             'PKG_CONFIG_PATH=$PWD/usr/lib/pkgconfig install_check_pkg_config x "$PWD/usr/lib" x.h',
             {'usr/lib/pkgconfig/x.pc': pc()},
             "pkg-config gives x's includedir as 'WORK/usr/lib/pkgconfig/../../include/x', which holds no x.h"),
            ('a header that needs one of the insides', 'install_check_headers_alone usr/include/x',
             {'usr/include/x/x.h': '#include "inside.h"\n'},
             'x.h does not compile alone from usr/include/x'),
            ('a README line without a run path',
             'runtime_copy_check x README.md "$PWD" "$PWD/usr/lib" main.cpp',
             {'README.md': 'export PKG_CONFIG_PATH=/opt/x/lib/pkgconfig\nc++ my_client.cpp $(pkg-config --libs x)\n'},
             'the pkg-config line in README.md sets no -rpath: c++ my_client.cpp $(pkg-config --libs x)'),
            ('a README without the line', 'runtime_copy_check x README.md "$PWD" "$PWD/usr/lib" main.cpp',
             {'README.md': 'c++ my_client.cpp\n'},
             "README.md has no command after an 'export PKG_CONFIG_PATH=' line"),
            # Any other command: the trap names it, in a function too, and a
            # pipeline whose writer a reader that stopped early killed.
            ('a command', 'grep -q needle haystack', {'haystack': 'hay\n'},
             'demo.sh line 6: `grep -q needle haystack` ends with 1'),
            ('a command in a function', 'look() {\n  grep -q needle haystack\n}\nlook\n', {'haystack': 'hay\n'},
             'demo.sh line 7: `grep -q needle haystack` ends with 1'),
            ('a pipeline killed by SIGPIPE', 'yes | head -n 1 >/dev/null', {},
             'demo.sh line 6: `head -n 1 > /dev/null` ends with 141, as one killed by SIGPIPE does'),
        ]
        for what, body, files, said in cases:
            with self.subTest(what):
                status, err = self.run_script(body, files)
                self.assertNotEqual(status, 0, err)
                self.assertIn(f'demo_install: {said}', err)


if __name__ == '__main__':
    unittest.main()
