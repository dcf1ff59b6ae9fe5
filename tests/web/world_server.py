"""A world server process for the web tests: the built program started as
"kerova_server" in a scratch folder, on a UDP port whose TCP twin is free
too (the web site listens on the same number)."""
import os
import socket
import subprocess
import tempfile
import time


def free_port():
    """A port in 13001..13999 free for both UDP and TCP just now."""
    for port in list(range(13001 + os.getpid() % 900, 14000)) + list(range(13001, 14000)):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u, \
                    socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
                u.bind(("0.0.0.0", port))
                t.bind(("0.0.0.0", port))
                return port
        except OSError:
            continue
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
