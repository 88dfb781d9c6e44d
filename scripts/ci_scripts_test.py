#!/usr/bin/env python3
"""CI's own scripts, each run as it is in a scratch checkout whose builds,
steps and tools are stubs, so that nothing real is built or tested:

- scripts/test.sh fails when anything it runs fails (a test of the main
  run, a step of any lane, the setup or a build) or finds no test, runs
  every step however many fail, ends a step, the main run or its replays
  that hang at the bound with all they started, naming them, kills what
  they leave running, naming each process, and closes on the main run's
  counts; it starts the alongside steps once what they need is built,
  beside the rest of the build, and the main run's busy loops end with it,
  also when it is killed;
- CI's compiler cache hashes no path of the clone: its launcher makes
  those clang is given through -Xclang relative, and it is set up only
  where ccache is there and can keep its files;
- each ctest call of the steps fails when its selection finds no test;
- scripts/test-under-load.sh starved runs each CPU's share of the tests in
  turn at nice 19 pinned beside that CPU's busy loops, and in both modes
  its busy loops (and a starved run's ctest) end with it, also when it is
  killed;
- scripts/desk-session.sh fails without the desk program, when it ran
  nothing (every scenario step skipped), and when a window a step drives
  does not come (a step fails on it, named, never skipped), and when a
  scenario file defines a step function no line registers, returns before
  its scenario lines or defines again a step function of another file
  (each named before the desk starts); sessions that share the scenario
  files (--deal) run each once, those --first names first, and one that
  finds them all taken passes; CI's desk lane fails when its parts passed
  no scenario
  step or ran other than each registered one once (a skip counts as run);
- scripts/ci.d/readme-install.sh runs every code block of the README's
  install section in order (every block a CommonMark reader shows as code:
  fenced by ``` or ~~~, a "#" line in one being code, indented by spaces or
  a tab, in a block quote or a list item), the apt-get lines simulated, and
  fails on a block that it cannot run, naming its line, and on any command
  that fails, named (the left side of && too, one of a pipe, of a subshell
  or of a command substitution), but not on a false condition;
- scripts/lib/readme-code.py finds the blocks a CommonMark reader shows as
  code, and only those, with their lines;
- scripts/setup.sh leaves no service of what it installs started or
  enabled at boot, and touches none installed before nor one removed with
  its conffiles kept; a run killed while it installs is ended by the next
  run of any clone, a package that dpkg left unpacked or half-configured
  configured with nothing started and disabled too, the machine's own
  policy-rc.d back; what a run installed stays the set-up's, whatever
  fails or is killed in between, until a later run has disabled it at boot
  installed whole and listed it; CI's check of the machine after it
  (scripts/ci.d/setup-services.sh) fails on one left enabled, on a killed
  run's policy and on packages the set-up still owes, named;
- scripts/run.sh, the main command, installs no test server nor test
  toolchain, and builds what it runs, no test;
- the commands a person runs (run.sh, test.sh, bench.sh, which take no
  options, test-under-load.sh and desk-session.sh, which take some) print
  their usage for --help and refuse an unknown option, an argument where
  none is taken, an option without its value and a value it does not take
  (test-under-load.sh: a number that is not whole, a CPU list that is not
  one or names a CPU it may not use, --cpus without --starve, --jobs with
  it), naming it, and either way do nothing else: nothing installed,
  built, run or written.
"""
import concurrent.futures
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import textwrap
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HANG = 240  # seconds: a bound for a hang, not a figure for a busy machine (a stub run
# of test.sh, one of 16 at once beside CI's builds, took over 60 s)


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(textwrap.dedent(text))
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def copy(relative, root):
    os.makedirs(os.path.join(root, os.path.dirname(relative)), exist_ok=True)
    shutil.copy(os.path.join(TOP, relative), os.path.join(root, relative))


def run(root, argv, **env):
    """Runs argv in root with root/bin first on the PATH: (status, stdout,
    stdout and stderr)."""
    env = dict(os.environ, PATH=os.path.join(root, 'bin') + os.pathsep + os.environ['PATH'], **env)
    result = subprocess.run(argv, cwd=root, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=HANG)
    return result.returncode, result.stdout, result.stdout + result.stderr


def ctest_stub(total, failed, skipped, main='', replays=''):
    """A ctest that prints a run's summary as ctest does, with its status;
    with no test, it fails only when told --no-tests=error, as ctest. main
    and replays are shell lines it runs first in the main run (a selection
    other than -L) and in its replays (-L)."""
    if total == 0:
        return ('#!/bin/sh\necho "Test project /stub"\n'
                'for a; do [ "$a" = -N ] && { echo "Total Tests: 0"; exit 0; }; done\n'
                'echo "No tests were found!!!"\n'
                'for a; do [ "$a" = --no-tests=error ] && exit 8; done\nexit 0\n')
    lines = ['Test project /stub']
    lines += [f'{100 * (total - failed) // total}% tests passed, {failed} tests failed out of {total}', '']
    if skipped:
        lines += ['The following tests did not run:']
        lines += [f'\t  {i + 1} - Skipped{i} (Skipped)' for i in range(skipped)]
        lines += ['']
    if failed:
        lines += ['The following tests FAILED:']
        lines += [f'\t  {skipped + i + 1} - Failed{i} (Failed)' for i in range(failed)]
        lines += ['Errors while running CTest']
    body = ''.join(f"echo '{line}'\n" for line in lines)
    listing = f'echo "Total Tests: {total}"; exit 0'
    # A selection by label (the main run's replays) finds one test, passed.
    label = f"echo 'Test project /stub'; {replays}\n echo '100% tests passed, 0 tests failed out of 1'; exit 0"
    return (f'#!/bin/sh\nfor a; do [ "$a" = -N ] && {{ {listing}; }}; done\n'
            f'for a; do [ "$a" = -L ] && {{ {label}; }}; done\n{main}\n{body}exit {8 if failed else 0}\n')


class TestRun(unittest.TestCase):
    """scripts/test.sh with stubs for what it runs."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = self.checkout(self.work.name)
        # What a hanging stub runs: a sleep no other process has.
        self.hang = f'{os.getpid()}{id(self) % 100000}'

    @staticmethod
    def checkout(root):
        """root, made a scratch checkout of test.sh and what it sources."""
        copy('scripts/test.sh', root)
        copy('scripts/lib/no-options.sh', root)
        # No compiler: no cache (CompilerCache tests the real one).
        write(f'{root}/scripts/lib/compiler-cache.sh', 'compiler_cache() { :; }\n')
        # The main run is the real tests-under-load script, on the ctest stub.
        copy('scripts/test-under-load.sh', root)
        # It runs one busy loop, not one per CPU of this machine.
        write(f'{root}/bin/nproc', '#!/bin/sh\necho 1\n', executable=True)
        write(f'{root}/build/release/CTestTestfile.cmake', '')
        return root

    def tearDown(self):
        # A hanging stub that outlived the run is ended here (by its id).
        for pid in self.left_running():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.work.cleanup()

    def left_running(self):
        pids = []
        for entry in os.listdir('/proc'):
            try:
                with open(f'/proc/{entry}/cmdline', 'rb') as f:
                    if f.read().split(b'\0')[:2] == [b'sleep', self.hang.encode()]:
                        pids.append(int(entry))
            except (OSError, ValueError):
                pass
        return pids

    def stub_tree(self, fail=(), ctest=(3, 0, 1), hang=(), unbounded=(), main='', replays='', root=None):
        """Every stub passes but those named in fail; ctest reports
        (total, failed, skipped). The steps: one early (beside the build),
        one before the build, one after it (before the lanes), one alongside
        (which needs the release tree's prog and other), two of the release
        tree, two of each sanitizer tree and one of both; each writes its
        name into ran.log, the build what it builds into build.log. "sanitizer trees"
        fails both trees' builds, "asan tree" the ASan tree's alone. A step
        in hang has a bound of 1 s and sleeps for ever in a process group
        of its own (a timeout of its own, as a step's command may have); one
        in unbounded names no bound. main and replays are what the ctest
        stub runs first in the main run and in its replays. In root, a
        checkout of its own, instead of the test's."""
        def status(name):
            return 3 if name in fail else 0
        r = root or self.root
        write(f'{r}/scripts/setup.sh', f'echo setup; exit {status("setup")}\n')
        # The build says what it was asked for, and the whole tree's waits
        # (a while) for the alongside step, which does not wait for it.
        write(f'{r}/scripts/build.sh', f'''\
            echo "build $*"
            echo "$*" >>build.log
            if [ $# -eq 1 ]; then
              for i in $(seq 100); do grep -qx alongside ran.log 2>/dev/null && break; sleep 0.1; done
              if grep -qx alongside ran.log 2>/dev/null; then echo "the alongside step ran" >>build.log; fi
            fi
            exit {status("build")}
            ''')
        write(f'{r}/scripts/lib/ci-builds.sh',
              'ci_build_all() {\n  echo "sanitizer trees: $*"\n'
              f'  [ "$1" != asan ] || return {max(status("asan tree"), status("sanitizer trees"))}\n'
              f'  return {status("sanitizer trees")}\n}}\n')
        marks = {
            'early': '# ci: early',
            'before': '# ci: before-build',
            'after': '# ci: after-build',
            'alongside': '# ci: alongside\n# ci: needs prog other',
            'release 1': '',
            'release 2': '',
            'asan 1': '# ci: build asan a',
            'asan 2': '# ci: build asan b',
            'tsan 1': '# ci: build tsan a',
            'tsan 2': '# ci: build tsan b',
            'both': '# ci: build asan tsan a',
        }
        for name, mark in marks.items():
            bound = '' if name in unbounded else '# ci: bound 1\n' if name in hang else '# ci: bound 30\n'
            wait = f'timeout 600 sleep {self.hang}\n' if name in hang else ''
            write(f'{r}/scripts/ci.d/{name.replace(" ", "-")}.sh',
                  f'{mark}\n{bound}echo "{name} step ran"\necho "{name}" >>ran.log\n{wait}exit {status(name)}\n')
        write(f'{r}/bin/ctest', ctest_stub(*ctest, main=main, replays=replays), executable=True)
        if os.path.exists(f'{r}/ran.log'):
            os.remove(f'{r}/ran.log')
        return list(marks)

    def ran(self, root=None):
        path = os.path.join(root or self.root, 'ran.log')
        with open(path, encoding='utf-8') if os.path.exists(path) else open(os.devnull) as f:
            return f.read().split('\n')[:-1]

    def test_fails_when_anything_it_runs_fails(self):
        # (what fails, stubs that fail, ctest's (total, failed, skipped),
        #  closing line or None where the run stops before the main tests)
        cases = [
            ('nothing', (), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a test of the main run', (), (3, 1, 1), 'tests: 2 passed, 1 failed, 1 skipped'),
            ('the alongside step', ('alongside',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a test and the alongside step', ('alongside',), (3, 1, 0), 'tests: 3 passed, 1 failed, 0 skipped'),
            ('a step of the release tree', ('release 1',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a step of a sanitizer tree', ('asan 1',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a step of the other tree', ('tsan 2',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a step of both trees', ('both',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('the sanitizer trees', ('sanitizer trees',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('the ASan tree', ('asan tree',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a step after the build', ('after',), (3, 0, 1), 'tests: 3 passed, 0 failed, 1 skipped'),
            ('a step before the build', ('before',), (3, 0, 1), None),
            ('an early step', ('early',), (3, 0, 1), None),
            ('the setup', ('setup',), (3, 0, 1), None),
            ('the release build', ('build',), (3, 0, 1), None),
            ('the main run, which found no test', (), (0, 0, 0), None),
        ]
        # Each in a checkout of its own, all at once (a run mostly waits).
        def stub_run(case):
            root = self.checkout(tempfile.mkdtemp(dir=self.work.name))
            steps = self.stub_tree(case[1], case[2], root=root)
            return (steps, *run(root, ['bash', 'scripts/test.sh']), self.ran(root), root)
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(stub_run, cases))
        for (what, fail, ctest, closing), (steps, code, stdout, out, ran, root) in zip(cases, runs):
            with self.subTest(failing=what):
                if what == 'nothing':
                    self.assertEqual(code, 0, out)
                    # What the alongside step needs is built first, and it
                    # runs while the rest of the tree builds.
                    with open(f'{root}/build.log', encoding='utf-8') as f:
                        self.assertEqual(f.read().splitlines(), ['release other prog', 'release', 'the alongside step ran'])
                else:
                    self.assertNotEqual(code, 0, out)
                if closing is None:
                    continue
                self.assertEqual(stdout.rstrip('\n').splitlines()[-1], closing, out)
                # A failed step stops no other: each ran once, and a step
                # of a tree whose build failed not at all.
                # (the steps of a tree whose build failed do not run, nor
                # those of both trees; the other tree's do).
                unbuilt = ('asan', 'tsan', 'both') if 'sanitizer trees' in fail else \
                    ('asan', 'both') if 'asan tree' in fail else ()
                expected = [s for s in steps if not s.startswith(unbuilt)]
                self.assertEqual(sorted(ran), sorted(expected), out)
                # Those of both trees after each tree's.
                if 'both' in ran:
                    self.assertEqual(ran.index('both'), max(ran.index(s) for s in ran if s[:4] in ('asan', 'tsan', 'both')), out)
                # The step after the build ran after the one before it and
                # before any step that reads the release tree's tests (it
                # reconfigures that tree); so did the early one.
                readers = [ran.index(s) for s in ran if s[:4] in ('rele', 'asan', 'tsan', 'both')]
                self.assertLess(ran.index('before'), ran.index('after'), out)
                self.assertLess(max(ran.index('after'), ran.index('early')), min(readers), out)
                # What failed is named, with its output; the steps of a
                # tree that is not built are named as not run.
                for name in fail:
                    if name in steps:
                        self.assertIn(f'{name} step ran', out)
                        self.assertIn(f'scripts/ci.d/{name.replace(" ", "-")}.sh failed (3)', out)
                for tree in ('asan', 'tsan'):
                    if tree in unbuilt:
                        self.assertIn(f'== not run, the {tree} tree is not built: '
                                      f'scripts/ci.d/{tree}-1.sh scripts/ci.d/{tree}-2.sh', out)
                if unbuilt:
                    self.assertIn('== not run, a tree is not built: scripts/ci.d/both.sh', out)
                # Every failure is said again just above the counts, where a
                # long run's last screen shows it; a clean run says none.
                lines = stdout.rstrip('\n').splitlines()
                if what == 'nothing':
                    self.assertNotIn('== what failed:', lines, out)
                    continue
                tail = lines[lines.index('== what failed:'):-1]
                for name in fail:
                    if name in steps:
                        self.assertIn(f'==   scripts/ci.d/{name.replace(" ", "-")}.sh failed (3)', tail, out)
                for tree in ('asan', 'tsan'):
                    if tree in unbuilt:
                        self.assertTrue(any(t.startswith(f'==   not run, the {tree} tree') for t in tail), out)
                if ctest[1]:
                    self.assertIn('==   the main test run failed (8)', tail, out)
                    self.assertIn(f'==   test {ctest[2] + 1} - Failed0 (Failed)', tail, out)

    def test_a_step_that_hangs_or_names_no_bound_fails_naming_itself(self):
        # A hanging step in each lane at once: each is ended at its bound,
        # with all it started, and the steps after it run.
        hang = ('alongside', 'release 1', 'asan 1', 'tsan 2', 'both')
        steps = self.stub_tree(hang=hang)
        code, stdout, out = run(self.root, ['bash', 'scripts/test.sh'])
        self.assertNotEqual(code, 0, out)
        for name in hang:
            self.assertIn(f'== scripts/ci.d/{name.replace(" ", "-")}.sh ran out of its bound of 1 s and was ended', out)
        self.assertEqual(out.count('ran out of its bound'), len(hang), out)
        self.assertEqual(sorted(self.ran()), sorted(steps), out)
        self.assertEqual(stdout.rstrip('\n').splitlines()[-1], 'tests: 3 passed, 0 failed, 1 skipped', out)
        self.assertEqual(self.left_running(), [], out)
        # One before the build stops the run there, named; so does a step
        # without a bound, which is not run.
        for what, kind in (('a hanging step before the build', 'hang'), ('a step without a bound', 'unbounded')):
            with self.subTest(what):
                self.stub_tree(**{kind: ('before',)})
                code, _, out = run(self.root, ['bash', 'scripts/test.sh'])
                self.assertNotEqual(code, 0, out)
                # (the early step runs beside it)
                self.assertEqual([s for s in self.ran() if s != 'early'], ['before'] if kind == 'hang' else [], out)
                said = 'ran out of its bound of 1 s' if kind == 'hang' else 'names no bound'
                self.assertIn(f'== scripts/ci.d/before.sh {said}', out)
                self.assertEqual(self.left_running(), [], out)

    def in_tree(self):
        """The processes working in the copy (test.sh, its lanes and stubs),
        with their command lines."""
        found = []
        for entry in os.listdir('/proc'):
            try:
                if os.readlink(f'/proc/{entry}/cwd').startswith(self.root):
                    with open(f'/proc/{entry}/cmdline', 'rb') as f:
                        line = f.read().replace(b'\0', b' ').decode(errors='replace')
                    found.append(f'{entry} {line}')
            except (OSError, ValueError):
                pass
        return found

    def until_none_in_tree(self, seconds):
        end = time.monotonic() + seconds
        while self.in_tree() and time.monotonic() < end:
            time.sleep(0.2)
        return self.in_tree()

    def test_a_run_that_stops_early_or_is_killed_leaves_no_lane_running(self):
        # The sanitizer trees' lanes wait for the release tree, which a run
        # that stops before it never makes ready: the run's end ends them,
        # and so does its SIGKILL, which runs no trap (the release build's
        # stub then ends by itself).
        with self.subTest('a step before the build fails'):
            self.stub_tree(fail=('before',))
            code, _, out = run(self.root, ['bash', 'scripts/test.sh'])
            self.assertNotEqual(code, 0, out)
            self.assertEqual(self.until_none_in_tree(10), [], out)
        with self.subTest('the run killed while the release tree builds'):
            self.stub_tree()
            write(f'{self.root}/scripts/build.sh', 'echo build; sleep 3\n')
            env = dict(os.environ, PATH=os.path.join(self.root, 'bin') + os.pathsep + os.environ['PATH'])
            main = subprocess.Popen(['bash', 'scripts/test.sh'], cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Both sanitizer trees' lanes wait (their builds are stubs).
            end = time.monotonic() + HANG
            while not os.path.exists(f'{self.root}/ran.log') and time.monotonic() < end:
                time.sleep(0.1)
            time.sleep(1)
            main.kill()
            main.wait()
            self.assertEqual(self.until_none_in_tree(30), [])
        # The main run's busy loops are no step of a lane: they go with
        # the run, at once, also when it is killed while the main run goes
        # on (which ends by itself, and its lane with it). And with the
        # run's end, when it ends.
        def fillers():
            return [p for p in self.in_tree() if 'while kill -0' in p]
        for what, kill in (('the run killed during the main run', True), ('the run ends', False)):
            with self.subTest(what):
                self.stub_tree(main='touch main.started; sleep 3')
                env = dict(os.environ, PATH=os.path.join(self.root, 'bin') + os.pathsep + os.environ['PATH'])
                main = subprocess.Popen(['bash', 'scripts/test.sh'], cwd=self.root, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                end = time.monotonic() + HANG
                while not os.path.exists(f'{self.root}/main.started') and time.monotonic() < end:
                    time.sleep(0.1)
                os.remove(f'{self.root}/main.started')
                self.assertNotEqual(fillers(), [])
                if kill:
                    main.kill()
                    main.wait()
                    end = time.monotonic() + 10
                    while fillers() and time.monotonic() < end:
                        time.sleep(0.2)
                    self.assertEqual(fillers(), [])
                else:
                    self.assertEqual(main.wait(HANG), 0)
                self.assertEqual(self.until_none_in_tree(30), [])

    def bound(self, name, seconds):
        """Sets a bound of test.sh's (main_bound, replays_bound) in the copy."""
        path = os.path.join(self.root, 'scripts', 'test.sh')
        with open(path, encoding='utf-8') as f:
            text, n = re.subn(rf'^{name}=\d+$', f'{name}={seconds}', f.read(), flags=re.M)
        self.assertEqual(n, 1, f'test.sh sets no {name}')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    def test_the_main_run_and_its_replays_are_bounded_and_end_what_they_leave(self):
        # In each run one of them hangs and the other leaves a process
        # behind that holds its output. (what, which hangs, which leaves)
        cases = [
            ('the main run hangs, a replay leaves a process', 'main', 'replays'),
            ('a replay hangs, a test of the main run leaves a process', 'replays', 'main'),
        ]
        names = {'main': 'the main test run', 'replays': "the main test run's replays"}
        for what, hangs, leaves in cases:
            with self.subTest(what):
                # The hang in a process group of its own, as a test's nested
                # timeout or server makes: the bound's timeout ends the
                # run's group, not that one.
                steps = self.stub_tree(**{hangs: f'timeout 600 sleep {self.hang}', leaves: f'sleep {self.hang} &'})
                copy('scripts/test.sh', self.root)
                # (long enough for the stub to reach its hang on a busy
                # machine: what it leaves is to be named)
                self.bound(f'{hangs}_bound', 2)
                code, stdout, out = run(self.root, ['bash', 'scripts/test.sh'])
                self.assertNotEqual(code, 0, out)
                lines = stdout.splitlines()
                self.assertIn(f'== {names[hangs]} ran out of its bound of 2 s and was ended', lines, out)
                self.assertEqual(out.count('ran out of its bound'), 1, out)
                # What a test left is ended, not a failure (as a step's).
                failed = lines[lines.index('== what failed:'):]
                self.assertIn(f'==   {names[hangs]} failed (124)', failed, out)
                self.assertEqual([f for f in failed if f.startswith(f'==   {names[leaves]} failed')], [], out)
                # What each left is killed and named by its command line;
                # nothing of it outlives the run, which ran every step.
                for name in names.values():
                    self.assertRegex(out, rf'== {re.escape(name)} left \d+ process\(es\) running: killed\n'
                                          rf'(==   \d+ .*\n)*==   \d+ sleep {self.hang}\n', out)
                self.assertEqual(self.left_running(), [], out)
                self.assertEqual(sorted(self.ran()), sorted(steps), out)


class EmptySelection(unittest.TestCase):
    """Each ctest call of CI's steps, on a ctest that finds no test and
    exits 0 for that unless told --no-tests=error (as ctest does): the
    step fails. (The main run's is TestRun's.)"""

    def test_a_selection_that_finds_nothing_fails(self):
        calls = [
            ('a sanitizer step (ci_ctest)', 'scripts/lib/ci-builds.sh',
             ['bash', '-c', '. scripts/lib/ci-builds.sh && ci_ctest build/ci-asan -L nothing']),
            ('the tests under load', 'scripts/test-under-load.sh',
             ['bash', 'scripts/test-under-load.sh', '--burners', '0', '--', '-L', 'nothing']),
            ('the multiarch install tests', 'scripts/ci.d/api-install-multiarch.sh',
             ['bash', 'scripts/ci.d/api-install-multiarch.sh']),
        ]
        for what, script, argv in calls:
            with self.subTest(what):
                with tempfile.TemporaryDirectory() as root:
                    copy(script, root)
                    write(f'{root}/bin/ctest', ctest_stub(0, 0, 0), executable=True)
                    write(f'{root}/bin/cmake', '#!/bin/sh\n', executable=True)
                    write(f'{root}/scripts/lib/ci-selection.py', 'pass\n')
                    write(f'{root}/build/release/CTestTestfile.cmake', '')
                    write(f'{root}/build/release/CMakeCache.txt', '')
                    code, _, out = run(root, argv)
                    self.assertIn('No tests were found', out)
                    self.assertNotEqual(code, 0, out)


class UnderLoad(unittest.TestCase):
    """scripts/test-under-load.sh on a ctest stub that records where and how
    it ran: starved, each CPU's tests are a ctest at nice 19 pinned beside
    that CPU's busy loops, the tests dealt in turn; and in both modes the
    busy loops (and a starved run's ctest) end with the script, also when
    it is killed."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        r = self.root = self.work.name
        copy('scripts/test-under-load.sh', r)
        write(f'{r}/build/release/CTestTestfile.cmake', '')
        # What the stub's run sleeps on: a sleep no other process has.
        self.hang = f'{os.getpid()}{id(self) % 100000}'
        # Three tests; a run records its CPUs, its nice and its -I list,
        # then ends at once or sleeps for ever. (Builtins only: starved, a
        # program it ran would take seconds.)
        write(f'{r}/bin/ctest', f'''\
            #!/bin/bash
            for a; do [ "$a" = -N ] && {{ echo "Total Tests: 3"; exit 0; }}; done
            i=; prev=; for a; do [ "$prev" = -I ] && i=$a; prev=$a; done
            read -r -a stat </proc/$$/stat
            while read -r key value; do [ "$key" != Cpus_allowed_list: ] || cpus=$value; done </proc/$$/status
            echo "$cpus ${{stat[18]}} $i" >>{r}/runs.log
            [ -e {r}/hang ] || {{ echo '100% tests passed, 0 tests failed out of 1'; exit 0; }}
            exec sleep {self.hang}
            ''', executable=True)

    def tearDown(self):
        self.end_stub_runs()
        self.work.cleanup()

    def end_stub_runs(self):
        """Ends what a stub's run left sleeping (by its id)."""
        for pid in self.mine(lambda line: line == f'sleep {self.hang}'):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def mine(self, match):
        """The processes working in the copy whose command line matches."""
        found = []
        for entry in os.listdir('/proc'):
            try:
                if not os.readlink(f'/proc/{entry}/cwd').startswith(self.root):
                    continue
                with open(f'/proc/{entry}/cmdline', 'rb') as f:
                    line = f.read().replace(b'\0', b' ').decode(errors='replace').strip()
                if match(line):
                    found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found

    def burners(self):
        return self.mine(lambda line: 'while :; do' in line)

    def until(self, what, seconds=60):
        # (five cases, each waiting at most a few times this, within the
        # step's bound)
        end = time.monotonic() + seconds
        while not what() and time.monotonic() < end:
            time.sleep(0.1)
        return what()

    def runs(self):
        path = f'{self.root}/runs.log'
        with open(path, encoding='utf-8') if os.path.exists(path) else open(os.devnull) as f:
            return sorted(f.read().splitlines())

    def test_starved_each_cpus_tests_run_at_nice_19_pinned_beside_its_busy_loops(self):
        code, _, out = run(self.root, ['bash', 'scripts/test-under-load.sh', '--starve', '--cpus', '0-1',
                                       '--burners', '1', '--repeat', '1'])
        self.assertEqual(code, 0, out)
        # Tests 1 and 3 on CPU 0, test 2 on CPU 1 (of the selection).
        self.assertEqual(self.runs(), ['0 19 0,0,0,1,3', '1 19 0,0,0,2'], out)
        self.assertIn('test-under-load: starved: 3 tests dealt over CPUs 0 1, each at nice 19 beside 1 burners', out)
        self.assertIn('test-under-load: starved: 0 of 3 tests failed on CPUs 0 1', out)
        self.assertEqual(self.until(lambda: not self.burners()), True, out)

    def test_the_busy_loops_end_with_the_script_also_when_it_is_killed(self):
        # (mode, how the script ends: by itself or a signal to it alone;
        # the normal mode's ctest runs in the foreground, so a SIGTERM to
        # the script alone waits for it, as bash does)
        options = {'normal': ['--burners', '2'], 'starved': ['--starve', '--cpus', '0', '--burners', '2']}
        cases = [('normal', 'ended'), ('normal', signal.SIGKILL),
                 ('starved', 'ended'), ('starved', signal.SIGTERM), ('starved', signal.SIGKILL)]
        for mode, end in cases:
            options_ = options[mode]
            with self.subTest(mode=mode, end=str(end)):
                # What a case that failed before its end left sleeping is
                # not this one's.
                self.end_stub_runs()
                if os.path.exists(f'{self.root}/runs.log'):
                    os.remove(f'{self.root}/runs.log')
                if end == 'ended':
                    if os.path.exists(f'{self.root}/hang'):
                        os.remove(f'{self.root}/hang')
                    code, _, out = run(self.root, ['bash', 'scripts/test-under-load.sh', *options_])
                    self.assertEqual(code, 0, out)
                else:
                    write(f'{self.root}/hang', '')
                    env = dict(os.environ, PATH=os.path.join(self.root, 'bin') + os.pathsep + os.environ['PATH'])
                    script = subprocess.Popen(['bash', 'scripts/test-under-load.sh', *options_], cwd=self.root,
                                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                    try:
                        self.assertTrue(self.until(self.runs), 'the stub ctest never ran')
                        # (a burner forked before the ctest may not have
                        # become its loop yet on a busy machine)
                        self.assertTrue(self.until(lambda: len(self.burners()) == 2), f'burners: {self.burners()}')
                    finally:
                        script.send_signal(end)
                        script.wait(HANG)
                self.assertEqual(self.until(lambda: not self.burners()), True, f'busy loops left: {self.burners()}')
                if mode == 'starved':
                    # Its ctest too (the stub's sleep).
                    self.assertEqual(self.until(lambda: not self.mine(lambda line: line == f'sleep {self.hang}')),
                                     True)
                # (the normal mode's ctest, killed with the script, is
                # left: its own end is the caller's, as a terminal's)
                self.end_stub_runs()


class DeskSession(unittest.TestCase):
    """scripts/desk-session.sh on stubs of the display, the exchange, the
    desk program and the scenarios (each step passes on them), and CI's desk
    lane on a stub session."""

    # The titles of the desk's windows: the stub display shows a window
    # when the stub program names its title.
    WINDOWS = ('Orvanta', 'Brenvik-Orvanta', '[10001]Brenvik-Orvanta', '查询资金股份', '资金划转',
               '期  权  名  称', '请输入客户密码解锁')

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        r = self.root = self.work.name
        copy('scripts/desk-session.sh', r)
        copy('scripts/ci.d/desk-session.sh', r)
        copy('scripts/desk-scenarios/32-transfer-refusal.sh', r)
        # A wait gives up within a second or two: a stub answers at once
        # or never.
        write(f'{r}/scripts/lib/x11.sh', '''\
            X11_PATIENCE=1
            x11_limit() { echo $((SECONDS + 1)); }
            x11_start_xvfb() { export DISPLAY=:99; }
            x11_stop_xvfb() { :; }
            x11_wait_window() { sed -n 's/^# window: //p' "$program" | grep -qE -- "$1" && echo 1; }
            x11_region_pnm() { return 1; }
            x11_wait_gone() { :; }
            x11_visible() { return 1; }
            x11_focus() { :; }
            x11_click_at() { :; }
            x11_keys() { :; }
            x11_type() { :; }
            x11_shot() { :; }
            x11_grab_ppm() { :; }
            ''')
        # The exchange: a desk folder whose agreement is accepted, a front
        # that saw the login and whose console tells an investor's funds;
        # then the session, in its environment.
        write(f'{r}/scripts/offline-exchange.sh', '''\
            while [ "$1" != -- ]; do [ "$1" != --run ] || run=$2; shift; done
            shift
            mkdir -p "$run/desk" "$run/exchange"
            printf '[TRADE]\\r\\nisLicense=1\\r\\n' >"$run/desk/config.ini"
            echo "login account=10001 ok" >"$run/exchange/fronts.log"
            : >"$run/exchange/fronts.out"
            mkfifo "$run/fronts.in"
            while :; do
              read -r _ investor <"$run/fronts.in" || continue
              echo "funds $investor 1000.00" >>"$run/exchange/fronts.out"
            done &
            console=$!
            export OFFLINE_DESK_DIR=$run/desk OFFLINE_EXCHANGE_DIR=$run/exchange OFFLINE_FRONTS_IN=$run/fronts.in
            "$@"
            status=$?
            kill "$console"
            exit "$status"
            ''')
        write(f'{r}/build/testing/desksession/desk_captcha_read', '#!/bin/sh\necho 1234\n', executable=True)
        write(f'{r}/bin/xdotool', '#!/bin/sh\nexit 1\n', executable=True)
        # Waits of the session that are no check, at once.
        write(f'{r}/bin/sleep', '#!/bin/sh\n', executable=True)
        write(f'{r}/scripts/desk-scenarios/50-stub.sh', '''\
            step_passes() { :; }
            step_skips() { why="what it needs is not there"; return 2; }
            scenario passes step_passes
            scenario skips step_skips
            # The steps before the scenarios, alone.
            scenario main-funds step_funds
            scenario main-transfer-out step_transfer_out
            scenario main-transfer-in step_transfer_in
            scenario main-cancel step_cancel
            ''')

    def tearDown(self):
        self.work.cleanup()

    def session(self, *args, desk=True, windows=WINDOWS):
        program = f'{self.root}/build/desk/qjOVA'
        if desk:
            write(program, '#!/bin/sh\n' + ''.join(f'# window: {w}\n' for w in windows) + 'exec /bin/sleep 60\n',
                  executable=True)
        elif os.path.exists(program):
            os.remove(program)
        return run(self.root, ['bash', 'scripts/desk-session.sh', '--build', 'build', '--out', 'out', *args])

    def test_a_session_that_ran_nothing_fails(self):
        # (what, the session's options, whether there is a desk program,
        #  whether it passes, what it says)
        cases = [
            ('no desk program', [], False, False, 'FAIL  start: no desk program qjOVA'),
            ('every scenario step skipped', ['--only', 'skips'], True, False,
             'none of the 1 scenario steps of this session passed'),
            ('no scenario step to run', ['--only', 'nothing'], True, False, 'no step ran past the login'),
            # (the files register six steps, and 32-transfer-refusal.sh one)
            ('a scenario step passed, another skipped', ['--only', 'skips', '--only', 'passes'], True, True,
             'desk-session: scenario steps passed: 1 of 2 run (7 registered)\n'),
        ]
        for what, args, desk, passes, said in cases:
            with self.subTest(what):
                code, _, out = self.session(*args, desk=desk)
                self.assertEqual(code == 0, passes, out)
                self.assertIn(said, out)
        # Without the desk program, every later step says it was not run.
        _, _, out = self.session(desk=False)
        self.assertIn('SKIP  login: not run (start failed)', out)

    def test_a_window_that_does_not_come_fails_its_step(self):
        # (what, the title and what the program has instead, the steps
        #  that drive that window and the reason each fails with: None for
        #  any reason)
        cases = [
            ('the fund transfer dialog renamed', '资金划转', '资金转账',
             ('main-transfer-out', 'main-transfer-in', 'transfer-refusal'),
             'no fund transfer dialog (资金划转) after its button'),
            ('the funds dialog renamed', '查询资金股份', '查询资金', ('main-funds', 'main-transfer-out', 'transfer-refusal'),
             'no funds dialog (查询资金股份) after F7'),
            ("the order lists' caption gone", '期  权  名  称', None, ('main-cancel',), None),
        ]
        for what, title, instead, steps, reason in cases:
            with self.subTest(what):
                windows = tuple((instead if w == title else w) for w in self.WINDOWS if w != title or instead)
                args = [a for step in steps for a in ('--only', step)]
                # Another step passes: the session ran something.
                code, _, out = self.session(*args, '--only', 'passes', windows=windows)
                self.assertNotEqual(code, 0, out)
                for step in steps:
                    self.assertIn(f'FAIL  {step}: {reason or ""}', out)
                self.assertNotIn('\nSKIP  ', out)
                self.assertIn('PASS  passes', out)

    def test_sessions_that_share_a_deal_run_each_scenario_file_once(self):
        # Two sessions, one after the other, on one count: the first takes
        # every file, the second finds none left and passes all the same;
        # a third on a fresh count runs them all again.
        write(f'{self.root}/scripts/desk-scenarios/60-stub.sh', '''\
            step_later() { :; }
            scenario later step_later
            ''')
        names = ('passes', 'later')
        only = [a for name in names for a in ('--only', name)]
        ran = []
        for part, deal in (('1/2', 'deal'), ('2/2', 'deal'), ('2/2', 'other')):
            code, _, out = self.session('--part', part, '--deal', deal, *only)
            self.assertEqual(code, 0, out)
            ran.append(re.findall(r'^PASS  (\S+)', out, re.M))
        self.assertEqual(sorted(n for n in ran[0] if n in names), sorted(names), ran)
        self.assertEqual([n for n in ran[1] if n in names], [], ran)
        self.assertEqual(sorted(n for n in ran[2] if n in names), sorted(names), ran)
        # The files --first names are dealt before the others, in its
        # order, and those it does not name after them in theirs.
        for first, order in (([], ['passes', 'later']), (['60-stub.sh'], ['later', 'passes']),
                             (['60-stub.sh', '50-stub.sh'], ['later', 'passes'])):
            with self.subTest(first=first):
                if os.path.exists(f'{self.root}/fresh'):
                    os.remove(f'{self.root}/fresh')
                args = [a for f in first for a in ('--first', f)]
                code, _, out = self.session('--part', '1/2', '--deal', 'fresh', *only, *args)
                self.assertEqual(code, 0, out)
                self.assertEqual([n for n in re.findall(r'^PASS  (\S+)', out, re.M) if n in names], order, out)

    def test_a_step_function_that_no_line_registers_fails_the_session(self):
        # A file whose registration line was lost: its step would never
        # run, and every count would agree. A helper is no step.
        body = '''\
            step_lost() { :; }
            lost_helper() { :; }
            '''
        for what, text, passes in (('lost', body, False), ('registered', body + 'scenario lost step_lost\n', True)):
            with self.subTest(what):
                write(f'{self.root}/scripts/desk-scenarios/60-lost.sh', text)
                code, _, out = self.session('--only', 'passes')
                self.assertEqual(code == 0, passes, out)
                said = 'FAIL  registrations: 60-lost.sh defines step_lost, which no line "scenario NAME step_lost" registers'
                self.assertEqual(said in out, not passes, out)
                self.assertNotIn('lost_helper', out)
                # The rest of the session ran all the same.
                self.assertIn('PASS  passes', out)

    def test_a_scenario_file_that_loses_steps_fails_the_session_naming_it(self):
        # Steps that never reach the list, which no count would miss: a file
        # that returns before its scenario lines, or that defines again a
        # step function of another file (whose scenario line would run this
        # body). (what, file name, text, what the session says; None: it
        # passes)
        cases = [
            ('a file that returns before its steps', '60-early.sh',
             'command -v no-such-tool >/dev/null || return 0\nstep_early() { :; }\nscenario early step_early\n',
             '60-early.sh registered 0 of its 1 scenario lines: it returned before the others'),
            ('a file that returns between its scenario lines', '60-between.sh',
             'step_one() { :; }\nscenario one step_one\nreturn 0\nscenario two step_one\n',
             '60-between.sh registered 1 of its 2 scenario lines'),
            ("a step name of another file's", '60-reuse.sh',
             'step_passes() { why="the other body"; return 1; }\nscenario other step_passes\n',
             '60-reuse.sh defines step_passes again, which 50-stub.sh defines first: its step runs the body of 60-reuse.sh'),
            ("a step name of the session's own", '60-own.sh',
             'step_quote() { :; }\nstep_mine() { :; }\nscenario mine step_mine\n',
             '60-own.sh defines step_quote again, which desk-session.sh defines first'),
            ('a file whose steps are all its own and all registered', '60-fine.sh',
             'fine_helper() { :; }\nstep_fine() { fine_helper; }\nscenario fine step_fine\n', None),
        ]
        for what, name, text, said in cases:
            with self.subTest(what):
                write(f'{self.root}/scripts/desk-scenarios/{name}', text)
                code, _, out = self.session('--only', 'passes')
                os.remove(f'{self.root}/scripts/desk-scenarios/{name}')
                self.assertEqual(code == 0, said is None, out)
                if said is None:
                    self.assertNotIn('FAIL  ', out)
                    continue
                self.assertIn(f'FAIL  registrations: {said}', out)
                # Told before the desk starts; the rest ran all the same.
                self.assertLess(out.index('FAIL  registrations'), out.index('PASS  start'), out)
                self.assertIn('PASS  login', out)

    def test_the_desk_lane_fails_unless_its_parts_ran_each_registered_step_once(self):
        # A stub session, part K saying how many scenario steps passed and
        # ran of the 4 registered (those past the list none), and ending
        # with the status given (none: 0).
        # (what, each part's passed:ran[:status], whether the lane passes,
        #  what it says)
        cases = [
            ('every step ran once, one skipped', ('1:2', '2:2'), True, None),
            # (as one that found a scenario file lost steps: none of its
            # counts misses them)
            ('a part failed, the counts agreeing', ('1:2', '2:2:1'), False, None),
            ('none passed in any part', ('0:2', '0:2'), False, 'no scenario step passed in the 8 parts'),
            ('fewer ran than registered (a file no part took)', ('1:1', '2:2'), False,
             'the 8 parts ran 3 scenario steps, the scenario files register 4'),
            ('more ran than registered', ('2:2', '2:2', '1:1'), False,
             'the 8 parts ran 5 scenario steps, the scenario files register 4'),
        ]
        for what, counts, passes, said in cases:
            with self.subTest(what):
                write(f'{self.root}/scripts/desk-session.sh', '''\
                    for a; do case $a in [0-9]*/[0-9]*) k=${a%%/*} ;; esac; done
                    set -- %s
                    shift $((k - 1)) || set --
                    IFS=: read -r p r status <<<"${1:-0:0}"
                    echo "desk-session: scenario steps passed: $p of $r run (4 registered)"
                    exit "${status:-0}"
                    '''.replace('%s', ' '.join(counts)))
                code, _, out = run(self.root, ['bash', 'scripts/ci.d/desk-session.sh'])
                self.assertEqual(code == 0, passes, out)
                if said:
                    self.assertIn(f'desk-session (CI): {said}', out)


class ReadmeCode(unittest.TestCase):
    """scripts/lib/readme-code.py on small READMEs: the blocks a CommonMark
    reader shows as code, with their lines, and nothing else."""

    def blocks(self, body, *args):
        """The section's blocks as readme-code.py prints them (NUL-ended;
        with --every split at the first line), or its message when it
        fails (the scratch folder named ROOT)."""
        with tempfile.TemporaryDirectory() as root:
            write(f'{root}/README.md', '# Top\n\n## Here\n\n' + body + '\n## Next\n\n    not of the section\n')
            result = subprocess.run(['python3', os.path.join(TOP, 'scripts/lib/readme-code.py'),
                                     f'{root}/README.md', 'Here', *args],
                                    capture_output=True, text=True, timeout=HANG)
        if result.returncode != 0:
            return result.stderr.replace(root, 'ROOT')
        if args[:1] == ('--fenced',):
            return result.stdout
        return [b.split('\n', 1) if args == ('--every',) else b for b in result.stdout.split('\0')[:-1]]

    def test_the_blocks_a_reader_shows_as_code(self):
        # (what, the section's body from line 5, its blocks as
        #  ["LINE KIND", code])
        cases = [
            ('indented by four spaces', 'Text:\n\n    a\n\n    b\n\nText.\n', [['7 indented', 'a\n\nb\n']]),
            ('indented by a tab', 'Text:\n\n\ta\n\t  b\n', [['7 indented', 'a\n  b\n']]),
            ('fenced in a block quote', '> Note:\n>\n> ```sh\n> a\n>\n> b\n> ```\n', [['7 ```sh', 'a\n\nb\n']]),
            ('indented in a block quote (the space after > is the marker\'s)', '> Note:\n>\n>     a\n', [['7 indented', 'a\n']]),
            ('indented in a list item, past its text', '- Item:\n\n      a\n\n1. Item:\n\n       b\n',
             [['7 indented', 'a\n'], ['11 indented', 'b\n']]),
            ('fenced in a list item in a block quote', '> - Item:\n>   ~~~bash\n>   a\n>   ~~~\n', [['6 ~~~bash', 'a\n']]),
            ('a fence left open runs to the end of its quote', '> ```sh\n> a\n\nText.\n', [['5 ```sh', 'a\n']]),
            ('a "#" line in a fence, a shorter fence inside a longer one', '````sh\n# a\n```\n````\n',
             [['5 ````sh', '# a\n```\n']]),
            # Not code: an indented line that continues a paragraph, text
            # indented in a list item no deeper than its own, a line after
            # "+ " in a paragraph (a list item: the line after is its
            # paragraph's), a fence whose info string holds a backtick.
            ('none', 'Text\n    text.\n\n- Item:\n\n  text.\n\nText of\n+ 1 and\n\n    more\n\n``` a`b\n',
             []),
        ]
        for what, body, blocks in cases:
            with self.subTest(what):
                self.assertEqual(self.blocks(body, '--every'), blocks or 'readme-code: ROOT/README.md, "Here": no code\n')
        # The indented blocks alone (a tab after ">" gives the marker's
        # space one of its columns), the first block of a language.
        body = 'Text:\n\n    a\n\n```cpp\nint a;\n```\n\n>\t\tb\n\n```cpp\nint b;\n```\n'
        self.assertEqual(self.blocks(body), ['a\n', '  b\n'])
        self.assertEqual(self.blocks(body, '--fenced', 'cpp'), 'int a;\n')


class ReadmeRecipe(unittest.TestCase):
    """scripts/ci.d/readme-install.sh on a README of its own, with cmake and
    apt-get stubs that log their calls; the stub's install makes the .pc
    file of the component it installs."""

    # {before} and the end take the blocks a case adds.
    README = textwrap.dedent('''\
        # Top

        ## Installing the API libraries

        The packages:

            apt-get install cmake g++
        {before}
        Build and install:

            cmake --preset release -DBUILD_TESTING=OFF
            cmake --install build/release --prefix /opt/orvanta --component jqtraderapi
            cmake --install build/release --prefix /opt/orvanta --component jqmdapi
        {after}
        ## Limits

            echo not of the section >>/opt/orvanta/ran
        ''')

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest('the step hides GoogleTest in a mount namespace of its own: root only')
        self.work = tempfile.TemporaryDirectory()
        self.root = self.work.name
        self.prefix = os.path.join(self.root, 'build', 'ci-readme', 'prefix')
        copy('scripts/ci.d/readme-install.sh', self.root)
        copy('scripts/lib/readme-code.py', self.root)
        copy('scripts/lib/readme-strict.sh', self.root)
        write(f'{self.root}/bin/cmake', '''\
            #!/bin/bash
            echo "cmake $*" >>"$STUB_LOG"
            case " $* " in
              *" -S "*/probe" "*) echo "-- Could NOT find GTest (missing: GTEST_LIBRARY)" ;;
              *" --install "*)
                while (($#)); do
                  case $1 in --prefix) prefix=$2 ;; --component) component=$2 ;; esac
                  shift
                done
                mkdir -p "$prefix/lib/pkgconfig" && touch "$prefix/lib/pkgconfig/$component.pc" ;;
            esac
            ''', executable=True)
        write(f'{self.root}/bin/apt-get', '''\
            #!/bin/bash
            echo "apt-get $*" >>"$STUB_LOG"
            [ "$1" = -s ] || { echo "apt-get stub: not simulated: $*" >&2; exit 1; }
            case " $* " in *" no-such-package "*) echo "E: Unable to locate package no-such-package"; exit 100 ;; esac
            ''', executable=True)

    def tearDown(self):
        self.work.cleanup()

    def readme(self, before='', after=''):
        return self.README.replace('{before}', before).replace('{after}', after)

    def line_of(self, text, before='', after=''):
        """The README's line (from 1) where text first stands."""
        return next(i + 1 for i, line in enumerate(self.readme(before, after).splitlines()) if text in line)

    def run_step(self, before='', after=''):
        """The step on the README with blocks added: (status, output, the
        stubs' calls but the GoogleTest probe's, the lines the blocks
        appended to /opt/orvanta/ran)."""
        write(f'{self.root}/README.md', self.readme(before, after))
        log = os.path.join(self.root, 'stub.log')
        open(log, 'w').close()
        code, _, out = run(self.root, ['bash', 'scripts/ci.d/readme-install.sh'], STUB_LOG=log)
        with open(log, encoding='utf-8') as f:
            calls = [c for c in f.read().splitlines() if '/probe' not in c]
        ran = os.path.join(self.prefix, 'ran')
        with open(ran, encoding='utf-8') if os.path.exists(ran) else open(os.devnull) as f:
            return code, out, calls, f.read().splitlines()

    def test_every_block_runs_in_order_with_apt_get_simulated(self):
        code, out, calls, ran = self.run_step(
            before='\nFirst:\n\n    mkdir -p /opt/orvanta && echo before >>/opt/orvanta/ran\n',
            after='\nThen:\n\n    echo indented >>/opt/orvanta/ran\n\n```sh\necho fenced >>/opt/orvanta/ran\n```\n'
                  '\nA tab:\n\n\techo tab >>/opt/orvanta/ran\n'
                  '\n> Quoted:\n>\n> ```sh\n> echo quoted >>/opt/orvanta/ran\n> ```\n'
                  '\n- In a list:\n\n      echo listed >>/opt/orvanta/ran\n')
        self.assertEqual(code, 0, out)
        self.assertEqual(calls, [
            'apt-get -s install cmake g++',
            'cmake --preset release -DBUILD_TESTING=OFF',
            f'cmake --install build/release --prefix {self.prefix} --component jqtraderapi',
            f'cmake --install build/release --prefix {self.prefix} --component jqmdapi',
        ])
        self.assertEqual(ran, ['before', 'indented', 'fenced', 'tab', 'quoted', 'listed'])

    def test_fences_of_both_kinds_hold_code_not_headings(self):
        # (what, the blocks added after the install, the lines they append)
        cases = [
            ('a "# comment" inside a fenced block',
             '\n```sh\n# a comment, not a heading\necho fenced >>/opt/orvanta/ran\n```\n'
             '\nThen:\n\n    echo after >>/opt/orvanta/ran\n', ['fenced', 'after']),
            ('a ~~~ block, a ``` line and a "#" line in it',
             '\n~~~sh\n# the heredoc\ncat >>/opt/orvanta/ran <<"EOF"\n```\nEOF\n~~~\n'
             '\nThen:\n\n    echo after >>/opt/orvanta/ran\n', ['```', 'after']),
            ('a longer fence, a shorter one inside it',
             '\n````bash\ncat >>/opt/orvanta/ran <<"EOF"\n```\nEOF\n````\n', ['```']),
        ]
        for what, after, lines in cases:
            with self.subTest(block=what):
                code, out, _, ran = self.run_step(after=after)
                self.assertEqual(code, 0, out)
                self.assertEqual(ran, lines, out)

    def test_a_block_that_fails_or_cannot_run_fails_the_step(self):
        # (what, where it is added, the block, the text on the line the
        #  step names, what the step says: {line} is that line)
        failed = 'block {n} (README.md line {line}) failed'
        refused = 'block {n} (line {line}, {kind}): not shell commands'
        cases = [
            ('a failing block after the install', 'after',
             '\nThen:\n\n    test -e /opt/orvanta/lib/libjqtraderapi.so.1\n', 'test -e',
             failed.format(n=3, line='{line}')),
            ('a failing block before the install', 'before', '\nFirst:\n\n    false\n', 'false',
             failed.format(n=2, line='{line}')),
            ('an unknown package', 'after', '\nThen:\n\n    apt-get install no-such-package\n', 'no-such',
             failed.format(n=3, line='{line}')),
            ('a fenced block of another language', 'after',
             '\n```cmake\nfind_package(jqtraderapi 1.3)\n```\n', '```cmake',
             refused.format(n=3, line='{line}', kind='```cmake')),
            ('an unlabelled fenced block', 'after', '\n```\nldconfig\n```\n', '```',
             refused.format(n=3, line='{line}', kind='```')),
            ('an unlabelled ~~~ block', 'after', '\n~~~\nldconfig\n~~~\n', '~~~',
             refused.format(n=3, line='{line}', kind='~~~')),
            ('another language in a list item', 'after', '\n- Then:\n\n  ```cmake\n  find_package(x)\n  ```\n',
             '```cmake', refused.format(n=3, line='{line}', kind='```cmake')),
            ('a pipe whose left side fails', 'after', '\nThen:\n\n    false | cat\n', 'false',
             'the pipeline ending in "cat" failed (statuses 1 0)'),
            ('apt-get other than install', 'before',
             '\nFirst:\n\n    apt-get update && apt-get install cmake\n', 'apt-get update',
             'is no plain apt-get install'),
            # -e alone lets these through.
            ('a failing left side of &&, another line after it', 'after',
             '\nThen:\n\n    cd /nonexistent && echo went-on >>/opt/orvanta/ran\n    echo next >>/opt/orvanta/ran\n',
             'cd /nonexistent', '"cd /nonexistent" failed (1)'),
            ('a failing left side of ||', 'after', '\nThen:\n\n    false || echo other >>/opt/orvanta/ran\n', 'false',
             '"false" failed (1)'),
            ('a failing command substitution', 'after', '\nThen:\n\n    echo "$(false)" >>/opt/orvanta/ran\n',
             '$(false)', '"false" failed (1)'),
            ('a failing left side of && in a subshell', 'after',
             '\nThen:\n\n    (cd /nonexistent && echo went-on >>/opt/orvanta/ran)\n    echo next >>/opt/orvanta/ran\n',
             'cd /nonexistent', '"cd /nonexistent" failed (1)'),
            # Code a CommonMark reader shows, which the step must not miss.
            ('a tab-indented block', 'after', '\nThen:\n\n\tfalse\n', 'false', failed.format(n=3, line='{line}')),
            ('a fenced block in a block quote', 'after', '\n> Then:\n>\n> ```sh\n> false\n> ```\n', '```sh',
             failed.format(n=3, line='{line}')),
        ]
        for what, where, block, text, said in cases:
            with self.subTest(block=what):
                code, out, calls, ran = self.run_step(**{where: block})
                self.assertNotEqual(code, 0, out)
                self.assertIn(said.format(line=self.line_of(text, **{where: block})), out)
                self.assertEqual([c for c in calls if c.startswith('apt-get') and not c.startswith('apt-get -s ')],
                                 [], calls)
                # Nothing after the failure ran.
                self.assertEqual([r for r in ran if r in ('went-on', 'next', 'other')], [], out)


    def test_a_false_condition_is_no_failure(self):
        # (what, the block's lines, what they append before "after")
        r = '>>/opt/orvanta/ran'
        cases = [
            ('if with else', [f'if false; then echo then {r}; else echo else {r}; fi'], ['else']),
            ('if without else', [f'if false; then echo then {r}; fi'], []),
            ('elif, then else', [f'if false; then echo then {r}; elif [ -e /nonexistent ]; then echo elif {r}; '
                                 f'else echo else {r}; fi'], ['else']),
            ('a condition of two', [f'if [ -d / ] && [ -e /nonexistent ]; then echo then {r}; else echo else {r}; fi'],
             ['else']),
            ('each word on a line of its own, a comment after else',
             ['if false', 'then', f'  echo then {r}', 'else', '  # the other way', f'  echo else {r}', 'fi'], ['else']),
            ('until', [f'until grep -q until /opt/orvanta/ran; do echo until {r}; done'], ['until']),
            ('a subshell', [f'if (cd /nonexistent && echo then {r}); then echo then {r}; else echo else {r}; fi'],
             ['else']),
        ]
        for what, lines, ran_before in cases:
            with self.subTest(condition=what):
                block = ''.join(f'    {line}\n' for line in lines + [f'echo after {r}'])
                code, out, _, ran = self.run_step(after=f'\nThen:\n\n{block}')
                self.assertEqual(code, 0, out)
                self.assertEqual(ran, ran_before + ['after'], out)


# The Debian packages of a machine, as stubs of apt-get, dpkg and dpkg-query
# over a scratch root (SETUP_ROOT), its status one "NAME STATE" line a
# package. apt-get installs dependencies first, each unpacked then
# configured as dpkg does, its configure running what the packages' maintainer
# scripts do: first each systemd unit is enabled for multi-user.target (the
# link deb-systemd-helper makes) and each init script gets S links in
# runlevels 2-5 (update-rc.d defaults, which adds none beside links already
# there), then each is started unless the root's policy-rc.d answers 101
# (as invoke-rc.d and deb-systemd-invoke ask it). While dpkg runs its
# journal stands; one cut leaves it, and apt-get then refuses to install
# until `dpkg --configure -a` ends what is unpacked or half-configured.
# STUB_HANG_AT="PACKAGE half-installed|unpacked|enabled|installed" hangs
# there (half-installed: in its unpack; enabled: in its postinst, between
# the two steps), STUB_APT_FAIL_AFTER=PACKAGE fails apt-get once it is
# installed, STUB_POSTINST_FAIL=PACKAGE fails its postinst after the enable
# step. A package not installed whole, apt-get installs again.
ARCHIVE = {
    'nginx-light': (['nginx-common'], ['/usr/sbin/nginx']),
    'nginx-common': ([], ['/etc/nginx/nginx.conf', '/lib/systemd/system/nginx.service', '/etc/init.d/nginx']),
    'vsftpd': ([], ['/etc/vsftpd.conf', '/lib/systemd/system/vsftpd.service', '/etc/init.d/vsftpd',
                    '/usr/sbin/vsftpd']),
}
# (shell builtins alone for each package: a process each made the stubs
# several times slower)
STUB_DPKG = r"""
declare -A state
names=()
if [ -f "$r/status" ]; then
  while read -r p s; do state[$p]=$s; names+=("$p"); done <"$r/status"
fi
set_state() {
  local p
  [ -n "${state[$1]:-}" ] || names+=("$1")
  state[$1]=$2
  for p in "${names[@]}"; do printf '%s %s\n' "$p" "${state[$p]}"; done >"$r/status"
}
hang() {
  [ "${STUB_HANG_AT:-}" = "$1 $2" ] || return 0
  cp "$r/usr/sbin/policy-rc.d" "$r/policy-while-hanging" 2>/dev/null || :
  : >"$r/hanging"
  exec sleep "$STUB_HANG"
}
policy_allows() {
  local rc=0
  [ -x "$r/usr/sbin/policy-rc.d" ] || return 0
  "$r/usr/sbin/policy-rc.d" "$1" start || rc=$?
  [ "$rc" != 101 ]
}
# dpkg's journal: the package it works on, empty when none; one cut leaves it.
journal() { printf '%s' "$1" >"$r/dpkg-journal"; }
unpack() {
  journal "$1"
  set_state "$1" half-installed
  hang "$1" half-installed
  set_state "$1" unpacked
  hang "$1" unpacked
  journal ''
}
configure() {
  local p=$1 f s l
  local -a files=()
  journal "$p"
  [ ! -f "$r/archive/$p.files" ] || mapfile -t files <"$r/archive/$p.files"
  set_state "$p" half-configured
  for f in "${files[@]}"; do
    case $f in
      /lib/systemd/system/*)
        mkdir -p "$r/etc/systemd/system/multi-user.target.wants"
        ln -sfn "$f" "$r/etc/systemd/system/multi-user.target.wants/${f##*/}" ;;
      /etc/init.d/*)
        s=${f##*/}
        if ! compgen -G "$r/etc/rc?.d/[SK][0-9][0-9]$s" >/dev/null; then
          for l in 2 3 4 5; do mkdir -p "$r/etc/rc$l.d"; ln -s "../init.d/$s" "$r/etc/rc$l.d/S01$s"; done
          for l in 0 1 6; do mkdir -p "$r/etc/rc$l.d"; ln -s "../init.d/$s" "$r/etc/rc$l.d/K01$s"; done
        fi ;;
    esac
  done
  hang "$p" enabled
  if [ "${STUB_POSTINST_FAIL:-}" = "$p" ]; then
    echo "dpkg: error processing package $p (--configure): post-installation script returned error exit status 1" >&2
    journal ''
    return 1
  fi
  for f in "${files[@]}"; do
    case $f in
      /lib/systemd/system/* | /etc/init.d/*) if policy_allows "${f##*/}"; then echo "${f##*/}" >>"$r/started"; fi ;;
    esac
  done
  set_state "$p" installed
  journal ''
}
"""
APT_GET = r"""#!/bin/bash
set -e
r=$SETUP_ROOT
echo "apt-get $*" >>"$r/apt.log"
case $1 in
  update) exit 0 ;;
  install) shift ;;
  *) echo "apt-get stub: $*" >&2; exit 1 ;;
esac
if [ -s "$r/dpkg-journal" ]; then
  echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem." >&2
  exit 100
fi
""" + STUB_DPKG + r"""
declare -A seen
install() {
  local p=$1 d
  local -a deps=()
  [ -z "${seen[$p]:-}" ] || return 0
  seen[$p]=1
  [ "${state[$p]:-}" != installed ] || return 0
  [ ! -f "$r/archive/$p.deps" ] || mapfile -t deps <"$r/archive/$p.deps"
  for d in "${deps[@]}"; do install "$d"; done
  if ! { unpack "$p" && configure "$p"; }; then
    echo "E: Sub-process dpkg returned an error code (1)" >&2
    exit 100
  fi
  if [ "${STUB_APT_FAIL_AFTER:-}" = "$p" ]; then echo "E: stub: $p broke" >&2; exit 100; fi
  hang "$p" installed
}
for a; do case $a in -*) ;; *) install "$a" ;; esac; done
"""
# dpkg --configure: of the packages named, or of all (-a), those unpacked
# or half-configured; a half-installed one it cannot.
DPKG = r"""#!/bin/bash
r=$SETUP_ROOT
""" + STUB_DPKG + r"""
[ "$1" = --configure ] || { echo "dpkg stub: $*" >&2; exit 2; }
shift
todo=()
for a; do case $a in -a | --pending) todo=("${names[@]}") ;; -*) ;; *) todo+=("$a") ;; esac; done
rc=0
for p in "${todo[@]}"; do
  case ${state[$p]:-} in
    unpacked | half-configured) configure "$p" || rc=1 ;;
    triggers-awaited | triggers-pending) set_state "$p" installed ;;
    half-installed) echo "dpkg: error processing package $p (--configure): package is in a very bad inconsistent state" >&2; rc=1 ;;
  esac
done
journal ''
exit "$rc"
"""
DPKG_QUERY = r"""#!/bin/bash
r=$SETUP_ROOT
status=$r/status
[ -f "$status" ] || status=/dev/null
case $1 in
  -W) fmt='${binary:Package}\t${Version}\n'
      for a; do case $a in -f=* | --showformat=*) fmt=${a#*=} ;; esac; done
      while read -r p s; do
        [ "$s" != not-installed ] || continue
        want=install
        [ "$s" != config-files ] || want=deinstall
        line=${fmt//'${db:Status-Status}'/$s}
        line=${line//'${Status}'/"$want ok $s"}
        line=${line//'${binary:Package}'/$p}
        printf '%b' "${line//'${Package}'/$p}"
      done <"$status" ;;
  -L) while read -r p s; do
        [ "$p" = "$2" ] && [ "$s" != not-installed ] || continue
        if [ -f "$r/archive/$2.files" ]; then while read -r f; do echo "$f"; done <"$r/archive/$2.files"; fi
        exit 0
      done <"$status"
      echo "dpkg-query: package '$2' is not installed" >&2
      exit 1 ;;
  *) echo "dpkg-query stub: $*" >&2; exit 2 ;;
esac
"""

def stub_packages(folder):
    """The stubs above in folder/bin, first on the PATH: the machine's own
    apt-get and dpkg never run."""
    write(f'{folder}/bin/apt-get', APT_GET, executable=True)
    write(f'{folder}/bin/dpkg', DPKG, executable=True)
    write(f'{folder}/bin/dpkg-query', DPKG_QUERY, executable=True)


# Lists of packages for the set-up's tests: a test server among the
# tools, and the other alone.
LISTS = {'tools': 'cmake nginx-light python3\n', 'ftp': 'vsftpd\n'}
# A machine's own policy-rc.d (written with mode 744).
ALLOW = '#!/bin/sh\n# the owner\'s: services start\nexit 0\n'


class Machine:
    """A scratch checkout in a scratch root, with the stubs above."""

    def __init__(self, root, installed=(), policy=None, lists=None):
        """lists: the scripts/deps lists by name, the checkout's when None."""
        self.root = root
        for script in ('scripts/setup.sh', 'scripts/run.sh', 'scripts/build.sh', 'scripts/ci.d/setup-services.sh',
                       'scripts/lib/package-services.sh', 'scripts/lib/no-options.sh'):
            copy(script, root)
        if lists is None:
            for name in os.listdir(os.path.join(TOP, 'scripts', 'deps')):
                copy(f'scripts/deps/{name}', root)
        for name, text in (lists or {}).items():
            write(f'{root}/scripts/deps/{name}.txt', text)
        stub_packages(root)
        for pkg, (deps, files) in ARCHIVE.items():
            write(f'{root}/archive/{pkg}.deps', ''.join(d + '\n' for d in deps))
            write(f'{root}/archive/{pkg}.files', ''.join(f + '\n' for f in files))
        if installed:
            # Installed as the packages' own scripts would, services started.
            self.run(['apt-get', 'install', *installed])
            os.remove(f'{root}/apt.log')
        if policy is not None:
            write(f'{root}/usr/sbin/policy-rc.d', policy, executable=True)

    def run(self, argv, **env):
        return run(self.root, argv, SETUP_ROOT=self.root, **env)

    def lines(self, name):
        path = os.path.join(self.root, name)
        with open(path, encoding='utf-8') if os.path.exists(path) else open(os.devnull) as f:
            return f.read().splitlines()

    def packages(self):
        """The packages dpkg knows, by name: their states."""
        return dict(line.split() for line in self.lines('status'))

    def installed(self):
        return sorted(p for p, state in self.packages().items() if state == 'installed')

    def enabled(self):
        """What starts at boot: the units some target wants, the init
        scripts with an S link."""
        found = []
        for top, _, files in os.walk(os.path.join(self.root, 'etc', 'systemd', 'system')):
            found += [f'{os.path.basename(top)}/{f}' for f in files
                      if os.path.islink(os.path.join(top, f)) and os.readlink(os.path.join(top, f)) != '/dev/null']
        for level in 'S0123456':
            folder = os.path.join(self.root, 'etc', f'rc{level}.d')
            if os.path.isdir(folder):
                found += [f'rc{level}.d/{f}' for f in os.listdir(folder) if f.startswith('S')]
        return sorted(found)

    def policy(self):
        """The policy-rc.d's text and mode, None when there is none."""
        path = os.path.join(self.root, 'usr', 'sbin', 'policy-rc.d')
        if not os.path.lexists(path):
            return None
        with open(path, encoding='utf-8') as f:
            return f.read(), stat.S_IMODE(os.lstat(path).st_mode)


NGINX_ENABLED = ['multi-user.target.wants/nginx.service'] + [f'rc{n}.d/S01nginx' for n in '2345']
VSFTPD_ENABLED = ['multi-user.target.wants/vsftpd.service'] + [f'rc{n}.d/S01vsftpd' for n in '2345']
# What the tests alone need: none of it is the main command's.
TEST_ONLY = {'nginx-light', 'nginx-common', 'vsftpd', 'clang', 'llvm', 'libclang-rt-14-dev', 'lld', 'ccache', 'googletest', 'libgtest-dev',
             'libgmock-dev', 'libbenchmark-dev', 'libtsan2', 'shapelib', 'libshp-dev', 'python3-dbf',
             'python3-dbfread', 'iproute2', 'openssl', 'libcurl4-openssl-dev', 'libsodium-dev'}


class Setup(unittest.TestCase):
    """scripts/setup.sh, the set-up of every command, on a stub machine:
    whatever it installs, no service of it starts or is left enabled at
    boot, a service installed before stays as it was, and the machine's own
    policy-rc.d is back when it ends, also after a failed or killed run."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def machine(self, **kwargs):
        return Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, **kwargs)

    def test_what_it_installs_neither_starts_nor_starts_at_boot(self):
        # (what, packages installed before, the machine's policy-rc.d,
        #  whether the owner masked vsftpd before, what stays enabled: the
        #  services installed before)
        cases = [
            ('a fresh machine', (), None, False, []),
            ('a policy-rc.d that lets services start, vsftpd masked', (), ALLOW, True, []),
            ('nginx installed and running before', ('nginx-light',), None, False, NGINX_ENABLED),
        ]
        for what, before, policy, masked, stays in cases:
            with self.subTest(what):
                m = self.machine(installed=before, policy=policy)
                mask = f'{m.root}/etc/systemd/system/vsftpd.service'
                if masked:
                    os.makedirs(os.path.dirname(mask))
                    os.symlink('/dev/null', mask)
                installed, started, policy_before = m.installed(), m.lines('started'), m.policy()
                code, _, out = m.run(['bash', 'scripts/setup.sh'])
                self.assertEqual(code, 0, out)
                self.assertTrue({'nginx-light', 'nginx-common', 'vsftpd'} <= set(m.installed()), out)
                self.assertEqual(m.lines('started'), started, out)
                self.assertEqual(m.enabled(), sorted(stays), out)
                self.assertEqual(m.policy(), policy_before, out)
                self.assertEqual(os.path.islink(mask) and os.readlink(mask), masked and '/dev/null', out)
                # What it installed, listed for CI's check of the machine.
                self.assertEqual(m.lines('build/setup-installed.txt'),
                                 sorted(set(m.installed()) - set(installed)), out)

    def test_a_failed_or_killed_install_leaves_no_service_behind(self):
        # An install that fails once vsftpd is in: the run fails, nothing
        # started or enabled, the policy back.
        m = self.machine(policy=ALLOW)
        code, _, out = m.run(['bash', 'scripts/setup.sh'], STUB_APT_FAIL_AFTER='vsftpd')
        self.assertNotEqual(code, 0, out)
        self.assertIn('vsftpd', m.installed(), out)
        self.assertEqual(m.lines('started'), [], out)
        self.assertEqual(m.enabled(), [], out)
        self.assertEqual(m.policy(), (ALLOW, 0o744), out)
        # A run killed while it installs: services held off meanwhile, and
        # the next run, with nothing left to install, puts the policy back
        # and disables what the killed one installed.
        m = self.machine(policy=ALLOW)
        kill_in_install(self, m, m.root, 'vsftpd')
        self.assertEqual(m.lines('started'), [])
        code, _, out = m.run(['bash', 'scripts/setup.sh', 'ftp'])
        self.assertEqual(code, 0, out)
        self.assertEqual(m.lines('started'), [], out)
        self.assertEqual(m.enabled(), [], out)
        self.assertEqual(m.policy(), (ALLOW, 0o744), out)
        self.assertEqual(m.lines('build/setup-installed.txt'), ['cmake', 'nginx-common', 'nginx-light', 'python3',
                                                                'vsftpd'], out)

    def test_a_package_removed_with_its_conffiles_kept_is_the_owners_until_it_installs_it(self):
        # Both removed before, their init scripts' S links left: nginx's stay
        # the owner's; vsftpd, installed again, is the set-up's.
        m = self.machine()
        write(f'{m.root}/status', 'nginx-common config-files\nvsftpd config-files\n')
        for name in ('nginx', 'vsftpd'):
            for level in '2345':
                os.makedirs(f'{m.root}/etc/rc{level}.d', exist_ok=True)
                os.symlink(f'../init.d/{name}', f'{m.root}/etc/rc{level}.d/S01{name}')
        code, _, out = m.run(['bash', 'scripts/setup.sh', 'ftp'])
        self.assertEqual(code, 0, out)
        self.assertEqual(m.packages(), {'nginx-common': 'config-files', 'vsftpd': 'installed'}, out)
        self.assertEqual(m.lines('started'), [], out)
        self.assertEqual(m.enabled(), [f'rc{level}.d/S01nginx' for level in '2345'], out)
        self.assertEqual(m.lines('build/setup-installed.txt'), ['vsftpd'], out)


def kill_in_install(test, m, tree, after, *parts, at='installed'):
    """Runs the set-up of parts from tree on m's machine and kills it with
    all it started once the stub install of package after is at that stage
    (unpacked, enabled, installed: see the stubs)."""
    for left in ('hanging', 'policy-while-hanging'):
        if os.path.exists(f'{m.root}/{left}'):
            os.remove(f'{m.root}/{left}')
    env = dict(os.environ, PATH=os.path.join(tree, 'bin') + os.pathsep + os.environ['PATH'],
               SETUP_ROOT=m.root, STUB_HANG_AT=f'{after} {at}', STUB_HANG=str(HANG))
    killed = subprocess.Popen(['bash', 'scripts/setup.sh', *parts], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + HANG
        while not os.path.exists(f'{m.root}/hanging') and killed.poll() is None:
            test.assertLess(time.monotonic(), deadline, 'the stub install never began')
            time.sleep(0.05)
        test.assertIsNone(killed.poll(), 'the set-up ended before its install did')
    finally:
        os.killpg(killed.pid, signal.SIGKILL)
        killed.wait()
    test.assertIn('exit 101', m.lines('policy-while-hanging'))


class SetupKilled(unittest.TestCase):
    """scripts/setup.sh killed by SIGKILL while apt-get installs (a power cut
    alike), then run from another clone of the same machine: that run first
    ends the killed one's work, whatever it has to install itself: what
    dpkg was cut in configured with nothing started, the machine's own
    policy-rc.d back byte for byte (none where there was none), what the
    killed run installed, whole or in part, disabled at boot, nothing of it
    left beside the policy; a kept policy is never lost, also when the run
    that ends the work is killed in turn; a package that a failed or
    killed run left not installed whole, or not yet listed, stays the
    set-up's until a later run has installed it whole, disabled it at boot
    and listed it."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def tree(self, m):
        """Another clone on m's machine: the set-up's scripts, lists and the
        machine's stubs."""
        tree = tempfile.mkdtemp(dir=self.work.name)
        for script in ('scripts/setup.sh', 'scripts/lib/package-services.sh', 'scripts/ci.d/setup-services.sh'):
            copy(script, tree)
        for name, text in LISTS.items():
            write(f'{tree}/scripts/deps/{name}.txt', text)
        stub_packages(tree)
        return tree

    def assert_as_it_was(self, m, policy, out, owed=()):
        """Nothing started or enabled at boot, the machine's own policy
        (text, mode) back and nothing of the set-up's beside it; of its
        state, the lock and the packages it owes (owed) alone."""
        self.assertEqual(m.lines('started'), [], out)
        self.assertEqual(m.enabled(), [], out)
        self.assertEqual(m.policy(), policy, out)
        sbin = os.path.join(m.root, 'usr', 'sbin')
        self.assertEqual(sorted(os.listdir(sbin)), ['policy-rc.d'] if policy else [], out)
        state = f'{m.root}/var/lib/orvanta-setup'
        self.assertEqual(sorted(set(os.listdir(state)) - {'lock'}), ['owed'] if owed else [], out)
        self.assertEqual(m.lines('var/lib/orvanta-setup/owed'), list(owed), out)

    def listed(self, tree):
        """What the set-up last run in tree listed as installed by it."""
        with open(f'{tree}/build/setup-installed.txt', encoding='utf-8') as f:
            return f.read().splitlines()

    def assert_ends_it(self, m, tree, part, policy, listed):
        """The set-up of part, run from tree, passes with vsftpd installed
        whole, the machine as it was, listed listed; CI's check of the
        machine, in that clone, passes."""
        code, _, out = run(tree, ['bash', 'scripts/setup.sh', part], SETUP_ROOT=m.root)
        self.assertEqual(code, 0, out)
        self.assertEqual(m.packages()['vsftpd'], 'installed', out)
        self.assert_as_it_was(m, policy, out)
        self.assertEqual(self.listed(tree), listed, out)
        code, _, out = run(tree, ['bash', 'scripts/ci.d/setup-services.sh'], SETUP_ROOT=m.root)
        self.assertEqual(code, 0, out)

    def test_a_run_from_another_clone_ends_a_killed_runs_work(self):
        # (what, the machine's policy-rc.d, the package after which the run
        #  of every list is killed, what the other clone's run of "ftp" and
        #  the killed one installed, listed by that run)
        every = ['cmake', 'nginx-common', 'nginx-light', 'python3', 'vsftpd']
        cases = [
            ('nothing left to install, a policy of its own', ALLOW, 'vsftpd', every),
            ('nothing left to install, no policy', None, 'vsftpd', every),
            ('vsftpd left to install, a policy of its own', ALLOW, 'nginx-light',
             ['cmake', 'nginx-common', 'nginx-light', 'vsftpd']),
            ('vsftpd left to install, no policy', None, 'nginx-light',
             ['cmake', 'nginx-common', 'nginx-light', 'vsftpd']),
        ]
        for what, policy, after, listed in cases:
            with self.subTest(what):
                m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, policy=policy)
                kept = m.policy()
                kill_in_install(self, m, m.root, after)
                # The build folder of the killed clone goes: nothing there counts.
                shutil.rmtree(f'{m.root}/build')
                self.assert_ends_it(m, self.tree(m), 'ftp', kept, listed)

    def test_a_package_it_left_half_done_is_configured_starting_nothing_and_disabled(self):
        # The run of every list is cut in vsftpd's install, dpkg with it:
        # apt-get refuses to install until `dpkg --configure -a`, which under
        # the machine's own policy would start vsftpd.
        # (what, the stage vsftpd's install is cut at, the state dpkg leaves
        #  it in, what of it starts at boot then, the list the next run
        #  installs)
        cases = [
            ('in its postinst, after the enable step; vsftpd left to install', 'enabled', 'half-configured',
             VSFTPD_ENABLED, 'ftp'),
            ('once unpacked; nothing left to install', 'unpacked', 'unpacked', [], 'tools'),
        ]
        for what, at, state, enabled, part in cases:
            with self.subTest(what):
                m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, policy=ALLOW)
                kill_in_install(self, m, m.root, 'vsftpd', at=at)
                self.assertEqual(m.packages()['vsftpd'], state)
                self.assertEqual(m.enabled(), sorted(NGINX_ENABLED + enabled))
                self.assert_ends_it(m, self.tree(m), part, (ALLOW, 0o744),
                                    ['cmake', 'nginx-common', 'nginx-light', 'python3', 'vsftpd'])

    def test_what_a_failed_run_left_not_installed_whole_stays_the_set_ups_until_a_run_installs_it(self):
        # A run fails with vsftpd not installed whole: it disables and lists
        # what it can, puts the policy back, and keeps vsftpd owed on the
        # machine, which fails CI's check, named. The run after, of any
        # clone and any lists, counts it as the set-up's, not the owner's:
        # installed whole with nothing started, disabled at boot, listed.
        # (what, where the run of every list is killed before: (package,
        #  stage) or None, the failing run of "ftp"'s environment, what
        #  fails in it, what it lists, the next run's part and what that
        #  lists)
        every = ['cmake', 'nginx-common', 'nginx-light', 'python3', 'vsftpd']
        fails = {'STUB_POSTINST_FAIL': 'vsftpd'}
        recovery, install = 'dpkg --configure -a failed', 'E: Sub-process dpkg returned an error code'
        cases = [
            ('killed with vsftpd half-installed, which dpkg --configure -a cannot end', ('vsftpd', 'half-installed'),
             {}, recovery, every, 'ftp', ['vsftpd']),
            ("killed in vsftpd's postinst, which fails again", ('vsftpd', 'enabled'), fails, recovery, every, 'ftp',
             ['vsftpd']),
            ("killed after nginx; vsftpd's postinst fails in the run that ends that work; then a run of other lists",
             ('nginx-light', 'installed'), fails, install, ['cmake', 'nginx-common', 'nginx-light', 'vsftpd'],
             'tools', ['python3', 'vsftpd']),
            ("vsftpd's postinst fails in a run of its own", None, fails, install, ['vsftpd'], 'ftp', ['vsftpd']),
        ]
        for what, killed, env, failure, listed, part, then_listed in cases:
            with self.subTest(what):
                m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, policy=ALLOW)
                if killed:
                    kill_in_install(self, m, m.root, killed[0], at=killed[1])
                other = self.tree(m)
                code, _, out = run(other, ['bash', 'scripts/setup.sh', 'ftp'], SETUP_ROOT=m.root, **env)
                self.assertNotEqual(code, 0, out)
                self.assertIn(failure, out)
                self.assertNotEqual(m.packages()['vsftpd'], 'installed', out)
                self.assert_as_it_was(m, (ALLOW, 0o744), out, owed=['vsftpd'])
                self.assertEqual(self.listed(other), listed, out)
                code, _, out = run(other, ['bash', 'scripts/ci.d/setup-services.sh'], SETUP_ROOT=m.root)
                self.assertNotEqual(code, 0, out)
                self.assertIn('/var/lib/orvanta-setup/owed stands: vsftpd,', out)
                self.assert_ends_it(m, self.tree(m), part, (ALLOW, 0o744), then_listed)

    def test_a_policy_that_is_a_link_comes_back_as_that_link(self):
        m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS)
        link = f'{m.root}/usr/sbin/policy-rc.d'
        os.makedirs(os.path.dirname(link))
        os.symlink('/etc/the-owners-policy', link)
        kill_in_install(self, m, m.root, 'vsftpd')
        code, _, out = run(self.tree(m), ['bash', 'scripts/setup.sh', 'ftp'], SETUP_ROOT=m.root)
        self.assertEqual(code, 0, out)
        self.assertEqual(os.readlink(link), '/etc/the-owners-policy', out)
        self.assertEqual(m.enabled(), [], out)

    def test_a_run_killed_after_it_ended_a_killed_ones_work_loses_neither_its_packages_nor_the_kept_policy(self):
        # The second run disables what the first installed, then is killed
        # in its own install before it lists them: the third lists them
        # with the second's.
        m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, policy=ALLOW)
        kill_in_install(self, m, m.root, 'nginx-light')
        second = self.tree(m)
        kill_in_install(self, m, second, 'vsftpd', 'ftp')
        self.assert_ends_it(m, self.tree(m), 'ftp', (ALLOW, 0o744), ['cmake', 'nginx-common', 'nginx-light', 'vsftpd'])

    def test_packages_owed_though_installed_whole_are_disabled_and_listed_with_nothing_to_install(self):
        # As a run cut after it disabled a killed run's packages but before
        # it listed them leaves the machine (here with their services
        # enabled again): nothing is missing, yet they are disabled and
        # listed, and vsftpd, the owner's, is left as it was.
        m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, installed=('nginx-light', 'vsftpd'))
        write(f'{m.root}/var/lib/orvanta-setup/owed', 'nginx-common\nnginx-light\n')
        code, _, out = m.run(['bash', 'scripts/setup.sh', 'ftp'])
        self.assertEqual(code, 0, out)
        self.assertEqual(m.enabled(), VSFTPD_ENABLED, out)
        self.assertEqual(m.lines('build/setup-installed.txt'), ['nginx-common', 'nginx-light'], out)
        self.assertFalse(os.path.lexists(f'{m.root}/var/lib/orvanta-setup/owed'), out)
        code, _, out = m.run(['bash', 'scripts/ci.d/setup-services.sh'])
        self.assertEqual(code, 0, out)

    def test_a_policy_put_there_since_the_kill_is_left_for_its_owner_to_judge(self):
        # The owner wrote a policy of their own after the kill: which one
        # stays is theirs to say; the run fails, naming both, and keeps both.
        m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, policy=ALLOW)
        kill_in_install(self, m, m.root, 'vsftpd')
        since = '#!/bin/sh\n# written after the kill\nexit 0\n'
        write(f'{m.root}/usr/sbin/policy-rc.d', since, executable=True)
        theirs = m.policy()
        code, _, out = run(self.tree(m), ['bash', 'scripts/setup.sh', 'ftp'], SETUP_ROOT=m.root)
        self.assertNotEqual(code, 0, out)
        self.assertIn('put the right one back by hand', out)
        self.assertEqual(m.policy(), theirs, out)
        with open(f'{m.root}/var/lib/orvanta-setup/install/policy-rc.d', encoding='utf-8') as f:
            self.assertEqual(f.read(), ALLOW)

    def test_the_ci_check_fails_while_a_killed_runs_policy_stands(self):
        # Its services disabled by hand, the set-up's exit-101 policy left:
        # no service of any later apt run would start.
        m = Machine(tempfile.mkdtemp(dir=self.work.name), lists=LISTS, policy=ALLOW)
        kill_in_install(self, m, m.root, 'vsftpd')
        shutil.rmtree(f'{m.root}/etc/systemd/system')
        for level in '2345':
            for name in ('nginx', 'vsftpd'):
                os.remove(f'{m.root}/etc/rc{level}.d/S01{name}')
        write(f'{m.root}/build/setup-installed.txt', '')
        code, _, out = m.run(['bash', 'scripts/ci.d/setup-services.sh'])
        self.assertNotEqual(code, 0, out)
        self.assertIn("/usr/sbin/policy-rc.d is the set-up's", out)


class SetupServices(unittest.TestCase):
    """scripts/ci.d/setup-services.sh, CI's check of the machine after its
    set-up, on a stub machine: it fails on a service of a package the set-up
    installed that starts at boot, and on no other."""

    def test_a_service_the_set_up_installed_left_enabled_fails(self):
        # (what, packages installed (by the set-up, listed), whether by the
        #  set-up, how the check ends, what it says)
        cases = [
            ('the test servers left enabled', ('nginx-light', 'vsftpd'), True, False,
             ['nginx.service: /etc/systemd/system/multi-user.target.wants/nginx.service',
              '/etc/init.d/vsftpd: /etc/rc2.d/S01vsftpd']),
            ('the test servers installed before the set-up', ('nginx-light', 'vsftpd'), False, True,
             ['the set-up installed no package']),
        ]
        with tempfile.TemporaryDirectory() as work:
            for what, pkgs, by_setup, passes, said in cases:
                with self.subTest(what):
                    m = Machine(tempfile.mkdtemp(dir=work), installed=pkgs)
                    write(f'{m.root}/build/setup-installed.txt',
                          ''.join(p + '\n' for p in m.installed()) if by_setup else '')
                    code, _, out = m.run(['bash', 'scripts/ci.d/setup-services.sh'])
                    self.assertEqual(code == 0, passes, out)
                    for line in said:
                        self.assertIn(line, out)
            # After the set-up, whose own list it checks: it passes.
            m = Machine(tempfile.mkdtemp(dir=work), lists=LISTS)
            code, _, out = m.run(['bash', 'scripts/setup.sh'])
            self.assertEqual(code, 0, out)
            code, _, out = m.run(['bash', 'scripts/ci.d/setup-services.sh'])
            self.assertEqual(code, 0, out)
            self.assertIn('(nginx.service vsftpd.service)', out)


class CompilerCache(unittest.TestCase):
    """CI's compiler cache (scripts/lib/compiler-cache.sh) on a stub ccache
    that prints what it is given: its launcher makes the clone's paths that
    follow -Xclang relative to the build folder, as ccache's base_dir does
    with the others, and leaves every other argument as it is; the set-up
    exports ccache's settings and the launcher only where ccache is there
    and its folder can be made."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.top = f'{self.work.name}/clone'
        copy('scripts/lib/ccache-launcher.sh', self.top)
        copy('scripts/lib/compiler-cache.sh', self.top)
        write(f'{self.work.name}/bin/ccache', '#!/bin/sh\nprintf "%s\\n" "$@"\n', executable=True)

    def tearDown(self):
        self.work.cleanup()

    def launch(self, folder, args, **env):
        os.makedirs(folder, exist_ok=True)
        env = dict(os.environ, PATH=f'{self.work.name}/bin' + os.pathsep + os.environ['PATH'], **env)
        result = subprocess.run(['bash', f'{self.top}/scripts/lib/ccache-launcher.sh', *args], cwd=folder, env=env,
                                capture_output=True, text=True, timeout=HANG, check=True)
        return result.stdout.splitlines()

    def test_the_launcher_makes_the_clones_paths_after_xclang_relative(self):
        t = self.top
        header = f'{t}/build/ci-asan/CMakeFiles/x.dir/cmake_pch.hxx'
        args = ['clang++', '-Xclang', '-include-pch', '-Xclang', f'{header}.pch', '-Xclang', '-include',
                '-Xclang', header, '-Xclang', '/usr/include/other.h', f'-I{t}/src', '-include', header,
                f'{t}/src/a.cpp']
        # (what, the folder it runs in, CCACHE_BASEDIR, what clang's two
        #  paths become; the others stay)
        cases = [
            ('in a build folder', f'{t}/build/ci-asan', t,
             ('../../build/ci-asan/CMakeFiles/x.dir/cmake_pch.hxx.pch', '../../build/ci-asan/CMakeFiles/x.dir/cmake_pch.hxx')),
            ('in the clone itself', t, t,
             ('build/ci-asan/CMakeFiles/x.dir/cmake_pch.hxx.pch', 'build/ci-asan/CMakeFiles/x.dir/cmake_pch.hxx')),
            ('outside the clone', self.work.name, t, (f'{header}.pch', header)),
            ('without a base folder', f'{t}/build/ci-asan', '', (f'{header}.pch', header)),
        ]
        for what, folder, base, (pch, include) in cases:
            with self.subTest(what):
                expected = list(args)
                expected[4], expected[8] = pch, include
                self.assertEqual(self.launch(folder, args, CCACHE_BASEDIR=base), expected)

    def test_it_is_set_up_only_where_ccache_can_keep_its_files(self):
        show = ('. scripts/lib/compiler-cache.sh; compiler_cache "$PWD"; '
                'env | grep -E "^(CCACHE_|CMAKE_C(XX)?_COMPILER_LAUNCHER)" | sort')
        cache = f'{self.work.name}/cache'
        # A PATH of the tools it uses but ccache.
        bare = f'{self.work.name}/bare'
        os.makedirs(bare)
        for tool in ('bash', 'env', 'grep', 'sort', 'mkdir'):
            os.symlink(shutil.which(tool), f'{bare}/{tool}')
        # (what, PATH, CCACHE_DIR, what is set)
        cases = [
            ('ccache there', f'{self.work.name}/bin' + os.pathsep + os.environ['PATH'], cache,
             [f'CCACHE_BASEDIR={self.top}', 'CCACHE_DEPEND=1', 'CCACHE_MAXSIZE=5G',
              'CCACHE_NOHASHDIR=1', 'CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime',
              f'CMAKE_CXX_COMPILER_LAUNCHER={self.top}/scripts/lib/ccache-launcher.sh',
              f'CMAKE_C_COMPILER_LAUNCHER={self.top}/scripts/lib/ccache-launcher.sh']),
            ('no ccache', bare, cache, []),
            ('a folder it cannot make', f'{self.work.name}/bin' + os.pathsep + os.environ['PATH'],
             f'{self.work.name}/bin/ccache/cache', []),
        ]
        for what, path, folder, expected in cases:
            with self.subTest(what):
                env = {k: v for k, v in os.environ.items()
                       if not k.startswith('CCACHE_') and not k.endswith('_COMPILER_LAUNCHER')}
                env.update(PATH=path, CCACHE_DIR=folder)
                result = subprocess.run(['bash', '-c', show], cwd=self.top, env=env, capture_output=True,
                                        text=True, timeout=HANG)
                # (CCACHE_DIR is the test's own)
                got = [line for line in result.stdout.splitlines() if not line.startswith('CCACHE_DIR=')]
                self.assertEqual(got, expected, result.stderr)


class MainCommand(unittest.TestCase):
    """scripts/run.sh on a stub machine with nothing installed, its build and
    session stubs: it installs no test server nor test toolchain, but what
    the desk, the exchange and the session need; it configures a first tree
    without the tests (so without GoogleTest) and builds every program the
    exchange and the session start, and no more. CI's steps that run them
    beside the release build name those same programs."""

    def test_it_installs_and_builds_what_it_runs_alone(self):
        with tempfile.TemporaryDirectory() as root:
            m = Machine(root)
            write(f'{root}/bin/cmake', 'echo "cmake $*" >>"$SETUP_ROOT/cmake.log"\n', executable=True)
            write(f'{root}/scripts/desk-session.sh', 'echo session ran >>"$SETUP_ROOT/cmake.log"\n')
            for with_tests in (None, 'ON', 'OFF'):
                with self.subTest(tree=with_tests or 'none yet'):
                    for log in ('apt.log', 'cmake.log'):
                        if os.path.exists(f'{root}/{log}'):
                            os.remove(f'{root}/{log}')
                    if with_tests:
                        write(f'{root}/build/release/CMakeCache.txt', f'BUILD_TESTING:BOOL={with_tests}\n')
                    code, _, out = m.run(['bash', 'scripts/run.sh'], DISPLAY='')
                    self.assertEqual(code, 0, out)
                    installs = [line.split()[2:] for line in m.lines('apt.log') if line.startswith('apt-get install')]
                    asked = {p for line in installs for p in line if not p.startswith('-')}
                    self.assertEqual(asked & TEST_ONLY, set(), out)
                    if not with_tests:
                        for needed in ('build-essential', 'cmake', 'ninja-build', 'python3', 'qtbase5-dev',
                                       'fonts-wqy-microhei', 'xvfb', 'xdotool', 'netpbm', 'x11-apps'):
                            self.assertIn(needed, asked, out)
                    calls = m.lines('cmake.log')
                    self.assertIn(f'cmake --preset release -DBUILD_TESTING={with_tests or "OFF"}', calls, out)
                    builds = [c for c in calls if c.startswith('cmake --build')]
                    self.assertEqual(len(builds), 1, calls)
                    self.assertIn('--target', builds[0].split(), calls)
                    targets = set(builds[0].split('--target', 1)[1].split())
                    self.assertEqual(targets, self.programs_run(), calls)
                    self.assertEqual(calls[-1], 'session ran', calls)

    def test_cis_alongside_steps_name_the_programs_they_run(self):
        # CI starts them once what their "ci: needs" lines name is built:
        # the exchange's programs for the examples, those of the main
        # command for the desk session.
        for step, programs in (('api-examples.sh', self.programs_run(session=False)),
                               ('desk-session.sh', self.programs_run())):
            with self.subTest(step):
                with open(os.path.join(TOP, 'scripts', 'ci.d', step), encoding='utf-8') as f:
                    needs = {w for line in re.findall(r'^# ci: needs (.*)$', f.read(), re.M) for w in line.split()}
                self.assertEqual(needs, programs)

    @staticmethod
    def programs_run(session=True):
        """The programs the exchange and the session start from the build
        folder (named "$build/FOLDER/.../NAME" in them), and the desk; the
        exchange's alone when not session."""
        if not session:
            found = set()
            scripts = ['scripts/offline-exchange.sh']
        else:
            found = {'qjOVA'}
            scripts = ['scripts/offline-exchange.sh', 'scripts/desk-session.sh']
            folder = os.path.join(TOP, 'scripts', 'desk-scenarios')
            scripts += [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith('.sh')]
        for script in scripts:
            with open(os.path.join(TOP, script), encoding='utf-8') as f:
                found |= {m.split('/')[-1] for m in re.findall(r'\$build/((?:[\w.-]+/)+[\w.-]+)', f.read())}
        return found


class CommandOptions(unittest.TestCase):
    """The commands' own options, in a scratch checkout where everything
    they would go on to do is a stub that says so (and fails): the set-up,
    the build, apt-get, cmake, ctest, the exchange."""

    SCRIPTS = ('run.sh', 'test.sh', 'bench.sh', 'test-under-load.sh', 'desk-session.sh')

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        r = self.root = self.work.name
        for name in self.SCRIPTS:
            copy(f'scripts/{name}', r)
        copy('scripts/lib/no-options.sh', r)
        for name in ('scripts/setup.sh', 'scripts/build.sh', 'scripts/offline-exchange.sh', 'scripts/lib/x11.sh',
                     'bin/apt-get', 'bin/cmake', 'bin/ctest'):
            write(f'{r}/{name}', f'#!/bin/sh\necho "{name} ran" >>"{r}/ran.log"\nexit 1\n', executable=True)
        write(f'{r}/build/release/CTestTestfile.cmake', '')

    def tearDown(self):
        self.work.cleanup()

    def tree(self):
        found = []
        for top, _, files in os.walk(self.root):
            found += [os.path.relpath(os.path.join(top, f), self.root) for f in files]
        return sorted(found)

    def test_help_prints_the_usage_and_anything_else_is_refused_before_it_does_anything(self):
        # (script, arguments, status, text of its output)
        cases = [(name, [help_option], 0, f'scripts/{name}') for name in self.SCRIPTS
                 for help_option in ('--help', '-h')]
        for name in ('run.sh', 'test.sh', 'bench.sh'):
            cases += [
                (name, ['--no-such-option'], 2, f'{name[:-3]}: unknown option --no-such-option: it takes none'),
                (name, ['--build', 'build/release'], 2, f'{name[:-3]}: unknown option --build: it takes none'),
                (name, ['release'], 2, f'{name[:-3]}: unexpected argument release: it takes none'),
            ]
        cases += [
            ('test-under-load.sh', ['--no-such-option'], 2, 'test-under-load: unknown option --no-such-option'),
            ('desk-session.sh', ['--no-such-option'], 2, 'desk-session: unknown option --no-such-option'),
        ]
        cases += [('test-under-load.sh', [option], 2, f'test-under-load: {option} needs a value')
                  for option in ('--build', '--burners', '--repeat', '--jobs', '--cpus')]
        cases += [('test-under-load.sh', [option, value], 2, f'test-under-load: {option} takes a whole number')
                  for option, value in (('--burners', 'x'), ('--burners', '-1'), ('--repeat', '0'),
                                        ('--repeat', '3x'), ('--jobs', ''), ('--jobs', '0'))]
        # The starving mode's: a CPU list of whole numbers, each a CPU the
        # script may use; --cpus only with it, --jobs never.
        cases += [('test-under-load.sh', ['--starve', *args], 2, f'test-under-load: {said}')
                  for args, said in ((['--cpus', 'x'], '--cpus takes a list of CPUs'),
                                     (['--cpus', '1-0'], '--cpus takes a list of CPUs'),
                                     (['--cpus', '0,'], '--cpus takes a list of CPUs'),
                                     (['--cpus', '-1'], '--cpus takes a list of CPUs'),
                                     (['--cpus', '9999'], '--cpus 9999 names CPU 9999, which this script may not use'),
                                     (['--burners', '2x'], '--burners takes a whole number'),
                                     (['--repeat', '0'], '--repeat takes a whole number'),
                                     (['--jobs', '2'], '--jobs does not go with --starve'))]
        cases += [('test-under-load.sh', ['--cpus', '0'], 2, 'test-under-load: --cpus goes with --starve')]
        cases += [('desk-session.sh', ['--part', '1/2', option], 2, f'desk-session: {option} needs a value')
                  for option in ('--build', '--out', '--only', '--part', '--deal', '--first')]
        cases += [('desk-session.sh', ['--first', 'no-such.sh'], 2,
                   'desk-session: --first no-such.sh: no such scenario file')]
        before = self.tree()
        for name, args, status, text in cases:
            with self.subTest(script=name, args=args):
                code, stdout, out = run(self.root, ['bash', f'scripts/{name}', *args])
                self.assertEqual(code, status, out)
                self.assertIn(text, out)
                if status == 0:
                    # The usage, on stdout, and nothing else.
                    self.assertIn(f'scripts/{name}', stdout)
                    self.assertEqual(out, stdout)
                elif name in ('run.sh', 'test.sh', 'bench.sh'):
                    # The refusal shows the usage too.
                    self.assertIn(f'bash scripts/{name}', out)
                self.assertEqual(self.tree(), before, out)
            if os.path.exists(f'{self.root}/ran.log'):
                os.remove(f'{self.root}/ran.log')


if __name__ == '__main__':
    unittest.main(verbosity=2)
