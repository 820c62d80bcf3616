"""The user's hands' plan (user_hands.py), without a program: a failing
e2e_user_hands run is replayed from its seed alone, and the fixed opening
is what makes every run play every kind of action, whatever its seed; and
which windows the hands count as the program's when they could not read
them."""

import inspect
import itertools
import random

import pytest

from user_hands import ABOUT_CLOSERS, ABOUT_OPENERS, EPISODES, OPENING, Hands, plan


def first(seed, count):
    return list(itertools.islice(plan(seed), count))


def choices(kind, params):
    """The discrete choices an episode makes: what the opening has to play
    at least once for a run to leave no kind of action out. Free values
    (where a point falls, which keys are typed, how far a drag goes) are
    left out."""
    found = {('kind', kind)}
    for area, _, _ in params.get('points', []) + ([params['point']] if 'point' in params else []):
        found.add(('area', kind, area))
    if kind == 'menu':
        found |= {('menu', params['menu'], params['open']), ('walk', params['open'], params['walk']),
                  ('dismiss', params['dismiss'])}
    elif kind == 'about':
        found.add(('about', params['open'], params['close']))
        for what, value in params['during']:
            found.add(('during', what) + ((value,) if what == 'again' else ()))
    elif kind == 'focus_away':
        found.add(('back', params['back']))
    return found


@pytest.mark.parametrize('seed', [0, 7, 2 ** 31 - 1])
def test_a_seed_replays_the_same_plan(seed):
    original = first(seed, 300)
    # Replayed beside another plan, with the global random state disturbed:
    # a plan depends on its seed and on nothing else.
    replayed, other = plan(seed), plan(seed + 1)
    again = []
    for _ in original:
        next(other)
        random.random()
        again.append(next(replayed))
    assert again == original


@pytest.mark.parametrize('seeds', [(0, 1), (7, 8), (1, 2 ** 31 - 1)])
def test_different_seeds_give_different_plans(seeds):
    assert first(seeds[0], 50) != first(seeds[1], 50)


def test_the_opening_makes_every_choice_the_seeded_plan_can_make():
    opening = set().union(*(choices(kind, params) for kind, params in OPENING))
    planned = set().union(*(choices(kind, params) for seed in range(10) for _, kind, params in first(seed, 300)))
    assert {('kind', kind) for kind, _ in EPISODES} <= opening
    # As the opening promises: the About box opened every way and closed
    # every way, each opener with each closer.
    assert {('about', o, c) for o in ABOUT_OPENERS for c in ABOUT_CLOSERS} <= opening
    assert planned - opening == set()


def test_every_planned_episode_is_one_the_hands_can_play():
    episodes = [(kind, params) for kind, params in OPENING]
    episodes += [(kind, params) for seed in range(3) for _, kind, params in first(seed, 300)]
    for kind, params in episodes:
        player = getattr(Hands, 'do_' + kind, None)
        assert player is not None, kind
        # Raises TypeError when the plan and the hands disagree on the
        # episode's parameters.
        inspect.signature(player).bind(None, **params)


# The watcher's record of a map, as user_hands.check_windows judges it: a
# window it could not read (gone at once) is the program's own only when
# the program's X client made it.
MAIN = 0x1000001


@pytest.mark.parametrize('record, programs', [
    ({'window': 0x1000022, 'name': None, 'geometry': None, 'override_redirect': None}, True),
    # Gone between the watcher's reads: its attributes came, its name did not.
    ({'window': 0x1000022, 'name': None, 'geometry': None, 'override_redirect': False}, True),
    ({'window': 0x1400022, 'name': None, 'geometry': None, 'override_redirect': False}, False),
    ({'window': 0x1000022, 'name': None, 'geometry': (0, 0, 200, 100), 'override_redirect': False}, False),
    ({'window': 0x1000022, 'name': 'stray', 'geometry': None, 'override_redirect': False}, False),
], ids=['unread', 'gone-while-read', 'another-client', 'unnamed-but-up', 'named'])
def test_a_window_gone_before_it_was_read_is_the_programs_only_from_its_client(record, programs):
    hands = Hands.__new__(Hands)
    hands.window = MAIN
    seen = hands.programs_own_gone(dict(record, event='map', time=0.0))
    print('%r -> %r' % (record, seen))
    assert seen == programs
