#!/usr/bin/env python3
"""The web site of a real server process, seen by curl and by raw sockets.

Starts the built program as a world server in a scratch folder on a free
UDP port P (its web site then listens on TCP port P), and checks the exact
reply bytes that curl receives, what happens to malformed and slow
requests, the connection slots and the spooled POST bodies.

usage: web_site_test.py PROGRAM
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

from world_server import start_world_server, wait_for_site

PROGRAM = None
PORT = None
FOLDER = None
SERVER = None



def connect():
    return socket.create_connection(("127.0.0.1", PORT), timeout=30)


def exchange(data, timeout=30):
    """Sends the bytes, then reads until the server closes."""
    with connect() as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may close before it has read everything
        return read_all(s, timeout)


def read_all(s, timeout):
    s.settimeout(timeout)
    out = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return out


def curl(*args):
    """curl's view: the status line, headers and body exactly as received."""
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "30", "--http1.1", *args],
                       stdout=subprocess.PIPE, check=False)
    return r.stdout


def split(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    return head.split(b"\r\n"), body


def setUpModule():
    global PORT, FOLDER, SERVER
    FOLDER, PORT, SERVER = start_world_server(PROGRAM, "kerova_web_site_",
                                              "admin=Alice\nadmin_2=Bob\nadmin_4=Nobody\n")
    wait_for_site(SERVER, PORT)


def tearDownModule():
    if SERVER:
        SERVER.send_signal(signal.SIGKILL)
        SERVER.wait()
    shutil.rmtree(FOLDER, ignore_errors=True)


COOKIE = re.compile(rb"^Set-Cookie: kerova=([0-9a-f]{32}); path=/; SameSite=Strict; Max-Age=2592000$")
HEAD = (b'<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport" '
        b'content="width=device-width,initial-scale=1"><link rel=stylesheet type="text/css" '
        b'href="/kerova3.css"></head><body>\r\n')


class ExactReplies(unittest.TestCase):
    def test_root_is_the_default_page_with_exact_header(self):
        lines, body = split(curl("http://127.0.0.1:%d/" % PORT, "-H", "Accept-Language: en-US"))
        self.assertEqual(lines[0], b"HTTP/1.1 200 OK")
        self.assertEqual(lines[1], b"Content-Type: text/html")
        self.assertEqual(lines[2], b"Connection: close")
        self.assertRegex(lines[3], COOKIE)
        self.assertEqual(lines[4], b"Cache-Control: no-cache, no-store")
        self.assertEqual(len(lines), 5)
        self.assertEqual(len(HEAD), 188)
        self.assertTrue(body.startswith(HEAD))
        self.assertIn(b"Welcome on our 3D server !", body)
        # The guest row of this address (made by whichever test came first).
        self.assertRegex(body, rb"<img src=/icon52.gif class=emoticon>(Guest|Invit\xc3\xa9|Gast)_\d{5}</a>")
        self.assertTrue(body.endswith(b"</body></html>"))
        # The cookie keeps the user; a second visit sends the same cookie back.
        cookie = COOKIE.match(lines[3]).group(1).decode()
        lines2, body2 = split(curl("http://127.0.0.1:%d/default.html" % PORT,
                                   "-H", "Cookie: kerova=" + cookie))
        self.assertEqual(COOKIE.match(lines2[3]).group(1).decode(), cookie)

    def test_style_sheet_bytes_and_cache(self):
        lines, body = split(curl("http://127.0.0.1:%d/kerova3.css" % PORT))
        self.assertEqual(lines, [b"HTTP/1.1 200 OK", b"Content-Type: text/css",
                                 b"Connection: close", b"Cache-Control: max-age=32000000"])
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "resources", "7000.100.kerova3.css"), "rb") as f:
            self.assertEqual(body, f.read())

    def test_lower_case_method_and_upper_case_extension(self):
        reply = exchange(b"get /photo.JPG HTTP/1.1\r\nHost: x\r\n\r\n")
        lines, body = split(reply)
        self.assertEqual(lines, [b"HTTP/1.1 200 OK", b"Content-Type: image/jpeg", b"Connection: close"])
        self.assertEqual(len(body), 98, "an unknown path sends the browser home")
        self.assertEqual(body, b'<!DOCTYPE html><html><head></head><body><script>document.location.href="/";'
                               b'</script></body></html>')

    def test_content_types(self):
        for path, kind in [("/a.tar.gz", b"application/x-zip"), ("/dir.x2/page", b"text/html"),
                           ("/x.apk", b"application/vnd.android.package"), ("/m.WAV", b"audio/wav")]:
            lines, _ = split(curl("http://127.0.0.1:%d%s" % (PORT, path)))
            self.assertEqual(lines[1], b"Content-Type: " + kind, path)

    def test_statistics_page(self):
        _, body = split(curl("http://127.0.0.1:%d/statistics.html" % PORT))
        self.assertIn(b"Land Statistics", body)
        self.assertIn(b"Server availability statistics", body)
        self.assertIn(b"This server is managed by Alice, Bob</div>", body)

    def test_redirects_and_empty_bodies(self):
        for path in ["/Default.html", "/domain/group.html", "/domain123456789/group.html",
                     "/domain12/other.html", "/icon7x.gif"]:
            _, body = split(curl("http://127.0.0.1:%d%s" % (PORT, path)))
            self.assertEqual(len(body), 98, path)
        _, body = split(curl("http://127.0.0.1:%d/tz/-60.html" % PORT))
        self.assertEqual(body, b"")

    def test_login_page_in_three_languages(self):
        for language, text in [("fr", "Je veux m&#39;appeler"), ("en", "I want to be called"),
                               ("de", "mein neuer Name ist")]:
            _, body = split(curl("http://127.0.0.1:%d/login.html" % PORT, "-H", "Accept-Language: " + language))
            self.assertIn(text.encode(), body)
            self.assertIn(b"sendRequest2", body)


class MultipartPosts(unittest.TestCase):
    def spool_files(self):
        return [n for n in os.listdir(os.path.join(FOLDER, "web_spool")) if n.endswith(".temp")]

    def test_form_data_names_the_guest_and_the_body_is_deleted(self):
        lines, _ = split(curl("http://127.0.0.1:%d/default.html" % PORT, "-H", "Accept-Language: de"))
        cookie = COOKIE.match(lines[3]).group(1).decode()
        reply = curl("http://127.0.0.1:%d/login1.html" % PORT, "-H", "Cookie: kerova=" + cookie,
                     "-H", "Accept-Language: de", "-F", "userid=Anna", "-F", "gender=f")
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertEqual(self.spool_files(), [])
        _, body = split(curl("http://127.0.0.1:%d/default.html" % PORT, "-H", "Cookie: kerova=" + cookie,
                             "-H", "Accept-Language: de"))
        self.assertIn(b"Gast_Anna", body)
        self.assertIn(b"/icon53.gif", body)

    def test_large_upload_is_spooled_and_deleted(self):
        path = os.path.join(FOLDER, "upload.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        reply = curl("http://127.0.0.1:%d/domain5/other.html" % PORT, "-F", "thefile=@" + path)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertEqual(self.spool_files(), [])

    def test_broken_multipart_gets_no_reply_and_leaves_no_file(self):
        body = b"--short\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--short--\r\n"
        reply = exchange(b"POST /login1.html HTTP/1.1\r\nContent-Type: MULTIPART/form-data; boundary=short\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(reply, b"")
        self.assertEqual(self.spool_files(), [])


class MalformedRequests(unittest.TestCase):
    def test_refused_requests_get_no_bytes(self):
        for request in [b"PUT / HTTP/1.1\r\n\r\n", b"HEAD / HTTP/1.1\r\n\r\n", b"GET\r\n\r\n",
                        b"POST /x.html HTTP/1.1\r\nHost: x\r\n\r\n",
                        b"GET /../../etc/passwd HTTP/1.1\r\n\r\n",
                        b"\x00\x01\x02\x03\xff\xfe garbage\r\n\r\n"]:
            self.assertEqual(exchange(request), b"", request)

    def test_header_limit(self):
        self.assertEqual(exchange(b"GET / HTTP/1.1\r\n" + b"X: " + b"a" * 8200), b"")
        ok = b"GET /kerova3.css HTTP/1.1\r\nX: " + b"a" * (8192 - 40) + b"\r\n\r\n"
        self.assertLessEqual(len(ok), 8192)
        self.assertTrue(exchange(ok).startswith(b"HTTP/1.1 200 OK\r\n"))

    def test_url_encoded_body_limit(self):
        def post(n):
            return exchange(b"POST /domain5/x.html HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            b"Content-Length: %d\r\n\r\n" % n + b"a" * n)
        self.assertTrue(post(32768).startswith(b"HTTP/1.1 200 OK"))
        self.assertEqual(post(32769), b"")

    def test_field_names_in_lower_case(self):
        reply = exchange(b"POST /domain5/x.html HTTP/1.1\r\ncontent-type: application/x-www-form-urlencoded\r\n"
                         b"content-length: 3\r\n\r\na=1")
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK"))

    def test_byte_by_byte_header_is_accepted(self):
        with connect() as s:
            for b in b"GET /kerova3.css HTTP/1.1\r\n\r\n":
                s.sendall(bytes([b]))
                time.sleep(0.05)
            self.assertTrue(read_all(s, 30).startswith(b"HTTP/1.1 200 OK"))

    def test_silent_caller_is_closed_after_ten_seconds(self):
        with connect() as s:
            s.sendall(b"G")
            start = time.monotonic()
            self.assertEqual(read_all(s, 40), b"")
            self.assertGreaterEqual(time.monotonic() - start, 9)

    def test_trickled_header_meets_the_overall_deadline(self):
        with connect() as s:
            s.sendall(b"GET /kerova3.css HTTP/1.1\r\nX-Slow: ")
            start = time.monotonic()
            closed = False
            while time.monotonic() - start < 60:
                try:
                    s.sendall(b"a")
                except OSError:
                    closed = True
                    break
                s.settimeout(2)
                try:
                    if s.recv(1) == b"":
                        closed = True
                        break
                except socket.timeout:
                    pass
                except ConnectionResetError:
                    # Closed with a byte of ours still unread: the kernel
                    # answers it with a reset, which is the same cut.
                    closed = True
                    break
            self.assertTrue(closed, "a header trickling in for ever is cut")
            self.assertLess(time.monotonic() - start, 45)

    def test_random_bytes_leave_the_site_answering(self):
        def noise(seed):
            data = os.urandom(4000)
            try:
                exchange(data, timeout=15)
            except OSError:
                pass
        threads = [threading.Thread(target=noise, args=(i,)) for i in range(512)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertTrue(exchange(b"GET /kerova3.css HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 200 OK"))


class Slots(unittest.TestCase):
    def test_full_table_makes_room_and_slots_come_back(self):
        # 16 addresses take their 32 slots each, every caller silent after
        # its first two bytes; a 33rd from one of them is refused at once
        # while none of its callers has been silent long, and with the table
        # full the next call from elsewhere is served in place of the
        # caller that has sent least for longest.
        held = []
        try:
            for n in range(2, 18):
                for _ in range(32):
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    s.bind(("127.0.1.%d" % n, 0))
                    s.settimeout(30)
                    s.connect(("127.0.0.1", PORT))
                    s.sendall(b"GE")
                    held.append(s)
            end = time.monotonic() + 30
            served = False
            while time.monotonic() < end and not served:
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as extra:
                    extra.bind(("127.0.1.30", 0))
                    extra.settimeout(30)
                    extra.connect(("127.0.0.1", PORT))
                    extra.sendall(b"GET /kerova3.css HTTP/1.1\r\n\r\n")
                    served = read_all(extra, 10).startswith(b"HTTP/1.1 200")
            self.assertTrue(served, "the 513th call is served")
            closed = 0
            for s in held:
                s.settimeout(0.01)
                try:
                    if s.recv(1) == b"":
                        closed += 1
                except socket.timeout:
                    pass
                except OSError:
                    closed += 1
            self.assertGreaterEqual(closed, 1, "a silent caller gave way")
            self.assertLess(closed, 64, "only as many as made room")
        finally:
            for s in held:
                s.close()
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if exchange(b"GET /kerova3.css HTTP/1.1\r\n\r\n", timeout=10).startswith(b"HTTP/1.1 200"):
                break
        else:
            self.fail("slots did not come back")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
