"""harness.wine against the project's real Wine environment script, with
Wine itself left out: which prefix the script's functions act on when the
harness calls them for a prefix of a session's own; and what in Wine's log
says that Wine could not start the desktop for a program."""

import os

import pytest

from facts import SOURCE_DIR
from harness.wine import Wine, desktop_start_failure

# The 64-bit script as it is, its session boot replaced by a record of the
# prefix it would boot.
RECORDING_SCRIPT = '''source "%s"
vexalune_start_session() { printf '%%s' "$WINEPREFIX" > "$VEXALUNE_SESSION_LOG"; }
''' % os.path.join(SOURCE_DIR, 'scripts', 'wine-env.sh')


@pytest.fixture
def build(tmp_path):
    script = tmp_path / 'env.sh'
    script.write_text(RECORDING_SCRIPT)
    return tmp_path, str(script)


@pytest.mark.parametrize('base_given', [False, True], ids=['base prefix of the build', 'base prefix given'])
@pytest.mark.parametrize('private', [False, True], ids=['shared prefix', 'private prefix'])
def test_a_session_is_booted_in_the_prefix_it_is_started_for(build, base_given, private):
    directory, script = build
    base = str(directory / 'base')
    env = {'PATH': os.environ['PATH'], 'VEXALUNE_BUILD': str(directory), 'WINELOADER': '/bin/false',
           'WINESERVER': '/bin/false', 'WINEPREFIX': base if base_given else str(directory / 'wineprefix')}
    if base_given:
        # As Wine.from_env_script(prefix=...) leaves it.
        env['VEXALUNE_WINEPREFIX'] = base
    wine = Wine(script, env)
    prefix = str(directory / 'session' / 'prefix') if private else wine.prefix
    log = directory / 'session.log'

    assert wine.start_session(wine.environment(prefix, None), str(log))
    assert log.read_text() == prefix


# Wine's logs of programs as the suite saw them under load: lines before,
# the one that tells, lines after.
LOGS = [
    ('user32 could not start explorer',
     'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n'
     '0110:err:win:get_desktop_window failed to start explorer c00000e5\n'
     '0110:err:winediag:nodrv_CreateWindow L"The explorer process failed to start."',
     '0110:err:win:get_desktop_window failed to start explorer c00000e5'),
    ('only the window without a driver says it',
     '00bc:00c0:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be '
     'loaded.\n00bc:00c0:err:winediag:nodrv_CreateWindow L"The explorer process failed to start."\n'
     '  qemu: uncaught target signal 11 (Segmentation fault) - core dumped',
     '00bc:00c0:err:winediag:nodrv_CreateWindow L"The explorer process failed to start."'),
    ('no driver for another reason',
     '0110:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be loaded.\n'
     '0110:err:winediag:nodrv_CreateWindow L"Make sure that your X server is running and that $DISPLAY is set '
     'correctly."', None),
    ('explorer loaded, as every start does',
     '0024:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\explorer.exe" at 0000000140000000: builtin',
     None),
    ('empty', '', None),
]


@pytest.mark.parametrize('log, expected', [case[1:] for case in LOGS], ids=[case[0] for case in LOGS])
def test_only_wines_own_words_say_that_the_desktop_could_not_start(log, expected):
    seen = desktop_start_failure(log)
    print('%r -> %r' % (log, seen))
    assert seen == expected
