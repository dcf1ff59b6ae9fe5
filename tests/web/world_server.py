"""A world server process for the web tests: the built program started as
"kerova_server" in a scratch folder, on a UDP port whose TCP twin is free
too (the web site listens on the same number)."""
import fcntl
import os
import socket
import subprocess
import tempfile
import time


# Test processes run side by side and a server binds its port only after its
# database is made: a port is claimed by a lock file (the C++ tests take the
# same ones) held for the life of this process.
_PORT_LOCKS = "/tmp/kerova-test-ports"
_claims = []


def _binds(kind, port):
    with socket.socket(socket.AF_INET6, kind) as s:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        try:
            s.bind(("::", port))
            return True
        except OSError:
            return False


def free_port():
    """A port in 13001..13999 that no other test process has claimed and
    that is free for both UDP and TCP (on every address) just now."""
    os.makedirs(_PORT_LOCKS, mode=0o777, exist_ok=True)
    for port in list(range(13001 + os.getpid() % 900, 14000)) + list(range(13001, 14000)):
        lock = open(os.path.join(_PORT_LOCKS, str(port)), "a+")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        if _binds(socket.SOCK_DGRAM, port) and _binds(socket.SOCK_STREAM, port):
            _claims.append(lock)
            return port
        lock.close()
    raise RuntimeError("no free port")


def start_world_server(program, prefix, settings=""):
    """(folder, port, process): the server started with trace=y and the
    further [settings] lines given; it may not be listening yet."""
    folder = tempfile.mkdtemp(prefix=prefix)
    port = free_port()
    os.symlink(program, os.path.join(folder, "kerova_server"))
    with open(os.path.join(folder, "kerova_server.ini"), "w") as f:
        f.write("[listen]\nport=%d\n[settings]\ntrace=y\n%s" % (port, settings))
    process = subprocess.Popen([os.path.join(folder, "kerova_server")], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder, port, process


def wait_for_site(process, port, seconds=120):
    """Until the site takes a connection; RuntimeError when the server ends
    or the deadline passes first."""
    end = time.monotonic() + seconds
    while True:
        if process.poll() is not None:
            raise RuntimeError("the server ended at start with status %d" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if time.monotonic() > end:
                raise RuntimeError("the web site never answered")
            time.sleep(0.05)
