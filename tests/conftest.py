"""Command-line options and session fixtures of the Python tests under tests/.

pytest reads this file before it parses the command line, as the conftest
of the tests' root, so every test file's options are declared here, each
family in a section of its own. The defaults are what one build of both
presets leaves, so that `pytest tests/...` at the source root needs none;
CTest passes each build tree's own paths.
"""

import os
import re

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _missing(what, path, option):
    pytest.fail('%s not found: %s (build the preset, or give %s)' % (what, path, option), pytrace=False)


# ---------------------------------------------------------------------------
# The built files (tests/res, tests/release): both presets' trees and exes,
# read as files, and the version the release is named after.
#
# pytest has a --version of its own, so the release's is --vexalune-version.

def _version_of_build(build):
    """The version CMake read for a build tree (cmake/release.cmake takes it
    from the About box's line in the resource script), or None."""
    try:
        with open(os.path.join(build, 'CMakeCache.txt'), encoding='utf-8') as cache:
            found = re.findall(r'^VEXALUNE_VERSION:INTERNAL=(.+)$', cache.read(), re.M)
    except OSError:
        return None
    return found[0] if found else None


def _add_built_file_options(parser):
    group = parser.getgroup('vexalune built files', 'the build trees the tests of tests/res and tests/release read')
    group.addoption('--build32', default=os.path.join(SOURCE_DIR, 'build', 'win32'),
                    help='the 32-bit build tree (default: %(default)s)')
    group.addoption('--build64', default=os.path.join(SOURCE_DIR, 'build', 'win64'),
                    help='the 64-bit build tree (default: %(default)s)')
    group.addoption('--exe32', help='the 32-bit vexalune.exe (default: the one in --build32)')
    group.addoption('--exe64', help='the 64-bit vexalune.exe (default: the one in --build64)')
    group.addoption('--vexalune-version',
                    help='the version the release is named after (default: the one CMake read for '
                         'the 32-bit build tree)')


def _build_tree(config, bits):
    path = os.path.abspath(config.getoption('build' + bits))
    if not os.path.isdir(path):
        _missing('%s-bit build tree' % bits, path, '--build' + bits)
    return path


def _exe(config, bits):
    given = config.getoption('exe' + bits)
    path = os.path.abspath(given) if given else os.path.join(_build_tree(config, bits), 'vexalune.exe')
    if not os.path.isfile(path):
        _missing('%s-bit vexalune.exe' % bits, path, '--exe' + bits)
    return path


def _width_fixtures(bits):
    """The fixtures buildNN and exeNN: one width's build tree and exe."""
    @pytest.fixture(scope='session', name='build' + bits)
    def build(pytestconfig):
        return _build_tree(pytestconfig, bits)

    @pytest.fixture(scope='session', name='exe' + bits)
    def exe(pytestconfig):
        return _exe(pytestconfig, bits)
    return build, exe


build32, exe32 = _width_fixtures('32')
build64, exe64 = _width_fixtures('64')


@pytest.fixture(scope='session')
def version(pytestconfig):
    given = pytestconfig.getoption('vexalune_version')
    if given:
        return given
    build = _build_tree(pytestconfig, '32')
    derived = _version_of_build(build)
    if derived is None:
        pytest.fail('no VEXALUNE_VERSION in %s/CMakeCache.txt: configure the preset, or give --vexalune-version'
                    % build, pytrace=False)
    return derived


# ---------------------------------------------------------------------------
# The real program on a desktop (tests/e2e): which exe, and what the longer
# runs take. Their fixtures are in tests/e2e/conftest.py.


def _add_program_options(parser):
    group = parser.getgroup('vexalune program', 'the program the end-to-end tests start')
    group.addoption('--exe', default=os.path.join(SOURCE_DIR, 'build', 'win64', 'vexalune.exe'),
                    help='the vexalune.exe to start, 64-bit or 32-bit (default: %(default)s)')
    group.addoption('--runs', type=int, default=20, help='test_start_stop: starts and closes in a row')
    group.addoption('--early-seconds', type=float, default=0.0,
                    help='test_start_stop: how long an early run shows frames before it is closed')
    group.addoption('--late-seconds', type=float, default=2.5,
                    help='test_start_stop: how long a late run shows frames before it is closed')
    group.addoption('--exit-seconds', type=float, default=10.0,
                    help='how long the program may take to end once asked')
    group.addoption('--seed', type=int, default=None,
                    help='test_user_hands: the seed of the hands\' plan (default: a new one, printed)')
    group.addoption('--hands-seconds', type=float, default=60.0,
                    help='test_user_hands: how long the seeded part plays')
    group.addoption('--episodes', type=int, default=None,
                    help='test_user_hands: play this many seeded episodes instead')
    group.addoption('--verbose-hands', action='store_true', help='test_user_hands: print every episode')
    group.addoption('--foreign-d3dx', default=None,
                    help='test_missing_d3dx: a d3dx9_35.dll without the entry points the program calls '
                         '(default: the one the exe\'s build tree made, tests/e2e/d3dx9_35.dll)')


@pytest.fixture(scope='session')
def exe(pytestconfig):
    path = os.path.abspath(pytestconfig.getoption('exe'))
    if not os.path.isfile(path):
        _missing('vexalune.exe', path, '--exe')
    return path


# ---------------------------------------------------------------------------
# Each section above adds its options here.


def pytest_addoption(parser):
    _add_built_file_options(parser)
    _add_program_options(parser)
