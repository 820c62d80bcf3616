"""What bench/benchmark.py --requests counts: every request that a client
sends the X server, once and by kind, on a real Xvfb; and in Wine's
+server trace each request once, not its reply."""

import os
import sys
import time

import pytest
import Xlib.display
import Xlib.X

from facts import SOURCE_DIR
from harness.desktop import Desktop

sys.path.insert(0, os.path.join(SOURCE_DIR, 'bench'))
import benchmark  # noqa: E402


@pytest.fixture(scope='module')
def display():
    desktop = Desktop(window_manager=False).start()
    try:
        yield desktop.display
    finally:
        desktop.stop()


def caught_up(recorder, client, seconds=10):
    """The recorder's counts once it has seen everything the client sent so
    far, its set-up included: copies come a little after the requests."""
    seen = recorder.snapshot()['GetInputFocus']
    client.get_input_focus()
    deadline = time.monotonic() + seconds
    while recorder.snapshot()['GetInputFocus'] <= seen and time.monotonic() < deadline:
        time.sleep(0.05)
    return recorder.snapshot()


def counted(recorder, before, expected, seconds=10):
    """The recorder's counts since `before` once they reach `expected` (the
    copies come on a connection of their own, a little later)."""
    deadline = time.monotonic() + seconds
    while True:
        counts = recorder.snapshot() - before
        if all(counts[kind] >= n for kind, n in expected.items()) or time.monotonic() > deadline:
            return counts
        time.sleep(0.05)


def test_each_request_of_another_client_is_counted_once_by_kind(display):
    recorder = benchmark.XRequestRecorder(display)
    client = Xlib.display.Display(display)
    try:
        root = client.screen().root
        before = caught_up(recorder, client)
        # Sent without waiting, so that the server takes several at once.
        pixmap = root.create_pixmap(16, 16, client.screen().root_depth)
        gc = pixmap.create_gc()
        for _ in range(3):
            pixmap.fill_rectangle(gc, 0, 0, 16, 16)
        pixmap.put_image(gc, 0, 0, 16, 16, Xlib.X.ZPixmap, client.screen().root_depth, 0, bytes(16 * 16 * 4))
        for _ in range(2):
            root.query_pointer()
        client.get_input_focus()  # a round trip: the server has taken them all
        expected = {'CreatePixmap': 1, 'CreateGC': 1, 'PolyFillRectangle': 3, 'PutImage': 1, 'QueryPointer': 2,
                    'GetInputFocus': 1}
        counts = counted(recorder, before, expected)
    finally:
        client.close()
        recorder.close()
    assert {kind: counts[kind] for kind in expected} == expected
    assert sum(counts.values()) == sum(expected.values()), counts


def test_extension_requests_are_counted_by_extension_and_minor_opcode(display):
    recorder = benchmark.XRequestRecorder(display)
    client = Xlib.display.Display(display)
    try:
        before = caught_up(recorder, client)
        client.xfixes_query_version()
        client.get_input_focus()
        counts = counted(recorder, before, {'XFIXES 0': 1, 'GetInputFocus': 1})
    finally:
        client.close()
        recorder.close()
    assert counts == {'XFIXES 0': 1, 'GetInputFocus': 1}


def test_the_server_trace_counts_requests_and_not_their_replies():
    trace = b'''0024: get_message( flags=1cff0001, get_win=00000000, get_first=00000000 )
0024: get_message() = PENDING { win=00000000, msg=00000000 }
0024: select( flags=2, cookie=0031f4dc, timeout=infinite )
0024: select() = PENDING { call={APC_NONE} }
0024:trace:d3d9:d3d9_device_Present iface 0000000000350F60, src_rect (null)
0024: get_process_winstation( )
0024: get_process_winstation() = 0 { handle=0044 }
00b8: get_message( flags=1cff0001, get_win=00000000, get_first=00000000 )
'''
    found = benchmark.SERVER_REQUEST.findall(trace)
    assert sorted(found) == [b'get_message', b'get_message', b'get_process_winstation', b'select']
