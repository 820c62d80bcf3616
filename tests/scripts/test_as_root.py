"""scripts/as-root, which runs the few steps that need root (installing
packages, the kernel's registration) as a contributor's PC allows: directly
as root, through sudo after saying what and why, or not at all, in one line
that says what needs root, why and how to do it as root, never in sudo's or
the failed command's own words.

Played with stand-ins for `id` (who we are) and `sudo` (what it answers),
alone on PATH with the shell, so that every answer plays as any user, root
included. Each
run is a session of its own, with no terminal, as under CI.
"""

import os
import shutil
import stat
import subprocess

import pytest

from facts import SOURCE_DIR

AS_ROOT = os.path.join(SOURCE_DIR, 'scripts', 'as-root')
WHAT, WHY = 'installing the Debian packages cmake', 'apt-get writes the package database'

# sudo as each kind of account answers: its answer to -n -v (status, what
# it says), and whether, past that, it runs the command.
SUDO = '''#!/bin/sh
echo "sudo $*" >> "$CALLS"
if [ "$1" = -n ]; then echo "{said}" >&2; exit {status}; fi
if [ "$1" = -v ]; then exit {status}; fi
shift
exec "$@"
'''
PASSWORD_FREE = {'status': 0, 'said': ''}
ASKS_A_PASSWORD = {'status': 1, 'said': 'sudo: a password is required'}
NO_RIGHTS = {'status': 1, 'said': 'Sorry, user tryer may not run sudo on vm.'}


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def machine(tmp_path):
    """run(uid, sudo=None, **env): as-root asked to run a command that
    writes its arguments and exits 3, as uid, with that sudo (None: none
    installed); returns (status, [lines on stderr], [sudo's calls], the
    command's record or None)."""
    def run(uid, sudo=None, **env):
        bin_dir = tmp_path / ('bin-%d' % len(list(tmp_path.iterdir())))
        bin_dir.mkdir()
        # Nothing else on PATH: the machine's own sudo stays out.
        for tool in ('bash', 'sh'):
            os.symlink(shutil.which(tool), bin_dir / tool)
        executable(bin_dir / 'id', '#!/bin/sh\necho %d\n' % uid)
        if sudo is not None:
            executable(bin_dir / 'sudo', SUDO.format(**sudo))
        record, calls = tmp_path / 'record', tmp_path / 'calls'
        for path in (record, calls):
            path.write_text('')
        command = ['sh', '-c', 'echo "$@" > "$0"; exit 3', str(record), 'cmake', 'two words']
        result = subprocess.run([AS_ROOT, WHAT, WHY] + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True, text=True,
                                env=dict(os.environ, PATH=str(bin_dir), CALLS=str(calls), **env))
        print(result.stderr)
        return (result.returncode, result.stderr.splitlines(), calls.read_text().splitlines(),
                record.read_text() or None)
    return run


RAN = 'cmake two words\n'


def test_root_runs_the_command_itself_and_asks_no_one(machine):
    assert machine(0, PASSWORD_FREE) == (3, [], [], RAN)


def test_a_password_free_sudo_runs_it_after_saying_what_and_why(machine):
    status, lines, calls, record = machine(1000, PASSWORD_FREE)
    assert (status, record) == (3, RAN), 'the command\'s own exit status'
    assert len(lines) == 1 and lines[0].startswith('vexalune: %s needs root (%s): sudo ' % (WHAT, WHY))
    assert calls[-1].startswith('sudo -- sh -c')


# What keeps root from us, and the words that say so.
@pytest.mark.parametrize('sudo, env, words', [
    pytest.param(None, {}, 'there is no sudo here', id='no sudo'),
    pytest.param(NO_RIGHTS, {}, 'sudo refused', id='a sudo that refuses'),
    pytest.param(ASKS_A_PASSWORD, {}, 'sudo asks for a password, with no terminal to ask on',
                 id='a password and no terminal'),
    pytest.param(PASSWORD_FREE, {'VEXALUNE_ASK_ROOT': 'no'}, 'not asked for here', id='under CTest'),
])
def test_where_root_cannot_be_had_one_line_says_what_needs_it_and_why(machine, sudo, env, words):
    status, lines, calls, record = machine(1000, sudo, **env)
    assert status == 1 and record is None, 'nothing ran'
    assert len(lines) == 1, lines
    assert lines[0].startswith('vexalune: %s needs root (%s), ' % (WHAT, WHY))
    assert words in lines[0]
    assert ' as root: sh -c ' in lines[0] and lines[0].endswith(' cmake two\\ words'), 'the command to run as root'
    assert not [call for call in calls if call.startswith('sudo --')], 'the command never went to sudo'
