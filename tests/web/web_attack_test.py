#!/usr/bin/env python3
"""Attacks on the web slots of a real server process, while a visitor fetches
the portal.

Each attack holds as many connections as the server lets it, reopening every
one the server closes: POST headers followed by nothing (from 127.0.0.1, and
from 16 addresses 127.0.0.2 .. 127.0.0.17 that could take the whole table at
32 each), and headers that trickle in a byte every 5 seconds (127.0.0.1).
The visitor fetches "/default.html" 68 times from 127.0.0.1 during each
attack, waiting up to 30 s for each as a browser would; every fetch must be
served.

KEROVA_WEB_ATTACK_SECONDS sets how long each attack lasts (default 12: the
fetches spread over its last part); scripts/soak runs it with 70.
KEROVA_KEEP_SERVER_FOLDER keeps the server's folder (its trace) afterwards.

usage: web_attack_test.py PROGRAM
"""
import errno
import os
import selectors
import shutil
import signal
import socket
import sys
import threading
import time
import unittest

from world_server import start_world_server

PROGRAM = None
PORT = None
FOLDER = None
SERVER = None
SECONDS = float(os.environ.get("KEROVA_WEB_ATTACK_SECONDS", "12"))
FETCHES = 68

BODY_HEADER = (b"POST /login1.html HTTP/1.1\r\nHost: x\r\nContent-Type: "
               b"application/x-www-form-urlencoded\r\nContent-Length: 30000\r\n\r\n")
SLOW_HEADER = b"GET /default.html HTTP/1.1\r\nHost: x\r\nX-Slow: "



def setUpModule():
    global PORT, FOLDER, SERVER
    FOLDER, PORT, SERVER = start_world_server(PROGRAM, "kerova_web_attack_")
    end = time.monotonic() + 120
    while time.monotonic() < end:
        if SERVER.poll() is not None:
            raise RuntimeError("the server ended at start")
        if fetch_portal(timeout=5):
            del FAILURES[:]
            return
        time.sleep(0.05)
    raise RuntimeError("the web site never answered")


def tearDownModule():
    if SERVER:
        SERVER.send_signal(signal.SIGKILL)
        SERVER.wait()
    if not os.environ.get("KEROVA_KEEP_SERVER_FOLDER"):
        shutil.rmtree(FOLDER, ignore_errors=True)
    else:
        sys.stderr.write("kept %s\n" % FOLDER)


FAILURES = []


def fetch_portal(timeout=30, source="127.0.0.1"):
    """One visit of the portal; True when the whole page came (else the
    reason is kept in FAILURES)."""
    start = time.monotonic()
    step = "connect"
    port = 0
    out = b""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.bind((source, 0))
            s.connect(("127.0.0.1", PORT))
            port = s.getsockname()[1]
            step = "send"
            s.sendall(b"GET /default.html HTTP/1.1\r\nHost: x\r\nAccept-Language: en\r\n\r\n")
            step = "reply"
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
    except OSError as e:
        FAILURES.append("port %d, %s after %.2f s: %r (%d bytes)" % (port, step, time.monotonic() - start, e,
                                                                     len(out)))
        return False
    if out.startswith(b"HTTP/1.1 200 OK\r\n") and out.endswith(b"</body></html>"):
        return True
    FAILURES.append("port %d, reply of %d bytes after %.2f s" % (port, len(out), time.monotonic() - start))
    return False


class Attacker(threading.Thread):
    """Holds up to per_source connections from each source, each sent
    prefix and then nothing (or a byte every trickle seconds); every
    connection the server closes is opened again, at most rate a second."""

    def __init__(self, sources, per_source, prefix, trickle=None, rate=400):
        super().__init__(daemon=True)
        self.sources, self.per_source, self.prefix = sources, per_source, prefix
        self.trickle, self.rate = trickle, rate
        self.stop = threading.Event()
        self.opened = self.closed_by_server = 0
        self.most_held = 0

    def run(self):
        sel = selectors.DefaultSelector()
        held = {src: 0 for src in self.sources}
        state = {}  # socket -> [source, prefix sent]
        next_trickle = time.monotonic() + (self.trickle or 0)
        budget, budget_at = self.rate, time.monotonic()
        while not self.stop.is_set():
            now = time.monotonic()
            if now - budget_at >= 1:
                budget, budget_at = self.rate, now
            for src in self.sources:
                while held[src] < self.per_source and budget > 0:
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    s.setblocking(False)
                    try:
                        s.bind((src, 0))
                        e = s.connect_ex(("127.0.0.1", PORT))
                    except OSError:
                        s.close()
                        break
                    if e not in (0, errno.EINPROGRESS):
                        s.close()
                        break
                    budget -= 1
                    self.opened += 1
                    held[src] += 1
                    state[s] = [src, False]
                    sel.register(s, selectors.EVENT_WRITE)
            count = sum(1 for v in state.values() if v[1])
            self.most_held = max(self.most_held, count)
            for key, mask in sel.select(timeout=0.02):
                s = key.fileobj
                src, sent = state[s]
                gone = False
                if not sent:
                    try:
                        s.send(self.prefix)
                        state[s][1] = True
                        sel.modify(s, selectors.EVENT_READ)
                    except OSError:
                        gone = True
                else:
                    try:
                        gone = s.recv(4096) == b""
                    except BlockingIOError:
                        gone = False
                    except OSError:
                        gone = True
                if gone:
                    self.closed_by_server += 1
                    sel.unregister(s)
                    s.close()
                    del state[s]
                    held[src] -= 1
            if self.trickle and time.monotonic() >= next_trickle:
                next_trickle = time.monotonic() + self.trickle
                for s, (src, sent) in list(state.items()):
                    if sent:
                        try:
                            s.send(b"a")
                        except OSError:
                            pass
        for s in list(state):
            s.close()


class AttacksOnSlots(unittest.TestCase):
    def run_attack(self, attacker):
        attacker.start()
        try:
            # The attack first takes what it can.
            ramp = min(4.0, SECONDS / 3)
            time.sleep(ramp)
            spacing = (SECONDS - ramp) / FETCHES
            served = 0
            for _ in range(FETCHES):
                start = time.monotonic()
                if fetch_portal():
                    served += 1
                left = spacing - (time.monotonic() - start)
                if left > 0:
                    time.sleep(left)
        finally:
            attacker.stop.set()
            attacker.join()
        sys.stderr.write("  %d of %d served; attack opened %d connections, held at most %d, "
                         "%d closed by the server\n" % (served, FETCHES, attacker.opened,
                                                         attacker.most_held, attacker.closed_by_server))
        for f in FAILURES:
            sys.stderr.write("  not served: %s\n" % f)
        del FAILURES[:]
        return served

    def test_silent_bodies_from_loopback(self):
        served = self.run_attack(Attacker(["127.0.0.1"], 600, BODY_HEADER))
        self.assertEqual(served, FETCHES)

    def test_trickled_headers_from_loopback(self):
        served = self.run_attack(Attacker(["127.0.0.1"], 600, SLOW_HEADER, trickle=5))
        self.assertEqual(served, FETCHES)

    def test_silent_bodies_from_sixteen_addresses(self):
        sources = ["127.0.0.%d" % n for n in range(2, 18)]
        served = self.run_attack(Attacker(sources, 40, BODY_HEADER))
        self.assertEqual(served, FETCHES)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
