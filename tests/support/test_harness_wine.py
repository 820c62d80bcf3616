"""harness.wine against the project's real Wine environment script, with
Wine itself left out: which prefix the script's functions act on when the
harness calls them for a prefix of a session's own."""

import os

import pytest

from facts import SOURCE_DIR
from harness.wine import Wine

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

