"""End-to-end: a user's hands on the real vexalune.exe on a desktop with a
window manager - pointer sweeps, menus, the About box every way, minimise
and restore, focus away and back, typing, drags, the keyboard followed
through Wine's trace - first a fixed opening that plays every kind of
action, then a minute from a seeded plan (tests/support/user_hands.py),
then the exit through the menu. The run fails if a kind of action was
never played; it prints its episode counts per kind.

  pytest tests/e2e/test_user_hands.py [--exe build/win64/vexalune.exe]
      [--seed N] [--hands-seconds 60] [--episodes N] [--verbose-hands]

--hands-seconds and --episodes bound the seeded part; the opening always
plays. Each run takes a new seed unless one is given, and prints it; a
failure prints the seed and the command that replays it.
"""

import sys

import pytest

import user_hands


def test_a_minute_of_user_input_leaves_the_program_working(start_program, pytestconfig, exe):
    seed = pytestconfig.getoption('seed')
    seed = user_hands.new_seed() if seed is None else seed
    episodes = pytestconfig.getoption('episodes')
    replay = 'pytest %s --exe %s --seed %d' % (__file__, exe, seed)
    print('\nuser hands: seed %d (replay: %s)' % (seed, replay), file=sys.stderr, flush=True)
    program = start_program(extra_env=user_hands.PROGRAM_ENV)
    verbose = pytestconfig.getoption('verbose_hands')
    log = (lambda line: print('hands: ' + line, file=sys.stderr, flush=True)) if verbose else None
    hands = user_hands.Hands(program.session, program.window, seed, log=log, replay=replay)
    try:
        hands.run(seconds=None if episodes else pytestconfig.getoption('hands_seconds'), episodes=episodes)
        took = hands.finish()
    except user_hands.HandsFailure as failure:
        pytest.fail('%s\n  last episodes:\n    %s\n  %s' % (failure, '\n    '.join(hands.history), hands.summary()))
    print('user hands: %s; exit through the menu took %.2f s' % (hands.summary(), took), file=sys.stderr, flush=True)
