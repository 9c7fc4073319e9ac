"""The GIL is released in every decode; files decode on several threads at
once; a fork after a threaded decode works; the host's signals stay its own."""

import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import kelvane
from conftest import CONVERTING, copy_to


def counts_during(call):
    """How often another Python thread ran while call ran: with a switch
    interval far longer than the test, this thread never hands the GIL on by
    itself, so the other runs only while call has released it (or while it
    waits, below). The other thread sleeps between its counts, so this one
    gets the GIL back at once."""
    count = 0
    stop = False
    started = threading.Event()

    def spin():
        nonlocal count
        started.set()
        while not stop:
            count += 1
            time.sleep(0.0002)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        t = threading.Thread(target=spin)
        t.start()
        started.wait()
        before = count
        call()
        during = count - before
        stop = True
        t.join()
    finally:
        sys.setswitchinterval(old)
    return during


def test_the_gil_is_released_during_a_decode(fixtures, tmp_path):
    f = kelvane.open(fixtures / "large.NEF")
    out = numpy.zeros(f.plane_shape("gr"), numpy.uint16)
    copy_to(fixtures, tmp_path, ["large.NEF"])
    g = kelvane.open(tmp_path / "large.NEF")
    calls = {
        "plane": lambda: f.plane("gr", threads=1),
        "mosaic": lambda: f.mosaic(threads=1),
        "plane_into": lambda: f.plane_into(out, "gr", threads=1),
        "convert": lambda: g.convert(plane="gr", threads=1),
    }
    for what, call in calls.items():
        assert counts_during(call) > 0, what


def test_different_files_decode_on_different_threads_at_once(fixtures):
    names = CONVERTING * 3 + ["large.NEF"] * 2
    serial = {n: kelvane.open(fixtures / n).mosaic() for n in set(names)}
    with ThreadPoolExecutor(max_workers=4) as pool:
        got = list(pool.map(lambda n: kelvane.open(fixtures / n).mosaic(threads=2), names))
    for n, a in zip(names, got):
        assert numpy.array_equal(a, serial[n]), n
    # One file from several threads: its decodes take turns.
    f = kelvane.open(fixtures / "large.NEF")
    with ThreadPoolExecutor(max_workers=3) as pool:
        got = list(pool.map(lambda _: f.plane("b"), range(3)))
    for a in got:
        assert numpy.array_equal(a, got[0])


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this system")
def test_a_fork_after_a_threaded_decode_works(fixtures):
    f = kelvane.open(fixtures / "large.NEF")
    expected = f.mosaic(threads=4)
    pid = os.fork()
    if pid == 0:
        try:
            ok = numpy.array_equal(f.mosaic(threads=4), expected)
            ok = ok and numpy.array_equal(kelvane.open(fixtures / "large.NEF").mosaic(threads=3), expected)
            os._exit(0 if ok else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


# Run in an interpreter of its own: a handler taken over would end it.
SIGNALS_SCRIPT = r"""
import os, signal, sys, time
import kelvane
terms = []
signal.signal(signal.SIGTERM, lambda *a: terms.append(1))
written = kelvane.open(sys.argv[1]).convert(plane="gr")
assert os.path.exists(written)
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(100):
        time.sleep(0.01)
    print("no KeyboardInterrupt")
    sys.exit(1)
except KeyboardInterrupt:
    pass
os.kill(os.getpid(), signal.SIGTERM)
for _ in range(100):
    if terms:
        break
    time.sleep(0.01)
assert terms, "the SIGTERM handler did not run"
assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
print("ok")
"""


def test_python_keeps_its_signals_after_convert(fixtures, tmp_path):
    copy_to(fixtures, tmp_path, ["compressed_mm.NEF"])
    r = subprocess.run([sys.executable, "-c", SIGNALS_SCRIPT, str(tmp_path / "compressed_mm.NEF")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "ok", (r.returncode, r.stdout, r.stderr)
