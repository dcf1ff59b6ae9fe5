#!/usr/bin/env python3
"""Crawls the web site of a running world server from its portal.

Every link (href), embedded file (src) and form target (action) that the
served pages themselves contain is followed when it points into the site:
links with GET, forms with their own method and plausible fields. Each must
answer "HTTP/1.1 200 OK" with a body a browser shows (a page with text, a
style sheet, a picture whose bytes are what its type says), and a link's
#fragment must name an element of the page it leads to.

usage:
  site_crawl.py PROGRAM            a fresh world: starts the program as a world
                                   server in a scratch folder, crawls, and checks
                                   that the server is still running at the end
  site_crawl.py --port P [--login N] [--expect TEXT]... [--pid PID]
                                   crawls a running server on TCP port P, first as
                                   a new visitor, then (with --login) as the
                                   in-world user of login link N; every TEXT must
                                   appear on some page reached
Exit status 0 when every target answered as it should, 1 otherwise.
"""
import argparse
import html.parser
import os
import re
import shutil
import signal
import socket
import sys
import time
import urllib.parse
import uuid

from world_server import start_world_server, wait_for_site

REQUEST_LIMIT = 400   # targets per visitor
SECONDS = 25          # per request, as a browser would wait at most


class page_parser(html.parser.HTMLParser):
    """The links, embedded files, forms and element ids of one page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.files, self.forms, self.ids = [], [], [], set()
        self.text = []
        self.form = None
        self.select = None
        self.hidden = 0

    def handle_starttag(self, tag, attrs):
        a = {k: (v if v is not None else "") for k, v in attrs}
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "a" and "name" in a:
            self.ids.add(a["name"])
        if tag in ("script", "style"):
            self.hidden += 1
        if tag in ("a", "area") and "href" in a:
            self.links.append(a["href"])
        if tag == "link" and "href" in a:
            self.files.append(a["href"])
        if tag in ("img", "script", "iframe", "frame", "embed", "source") and "src" in a:
            self.files.append(a["src"])
        if tag == "form":
            self.form = {"action": a.get("action"), "method": a.get("method", "get").lower(),
                         "enctype": a.get("enctype", "").lower(), "fields": []}
            self.forms.append(self.form)
        if self.form is not None:
            if tag == "input" and a.get("name"):
                kind = a.get("type", "text").lower()
                if kind == "file":
                    self.form["fields"].append((a["name"], None))
                    self.form["enctype"] = "multipart/form-data"
                elif kind not in ("submit", "button", "image", "reset") or a.get("value"):
                    self.form["fields"].append((a["name"], a.get("value") or plausible(a["name"])))
            elif tag == "textarea" and a.get("name"):
                self.form["fields"].append((a["name"], "Hello from the crawler"))
            elif tag == "select" and a.get("name"):
                self.select = a["name"]
            elif tag == "option" and self.select:
                self.form["fields"].append((self.select, a.get("value", "")))
                self.select = None
            if tag in ("input", "button") and a.get("formaction"):
                self.forms.append(dict(self.form, action=a["formaction"]))

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.hidden:
            self.hidden -= 1
        if tag == "form":
            self.form = None
        if tag == "select":
            self.select = None

    def handle_data(self, data):
        if not self.hidden and data.strip():
            self.text.append(data.strip())


def plausible(name):
    n = name.lower()
    if "mail" in n:
        return "visitor@example.org"
    if n in ("p", "d", "id", "panel_id", "discussion_id", "message_nr", "user_id"):
        return "1"
    if "code" in n:
        return "AX3TY5"
    return "Crawler"


class visitor:
    """A browser: one cookie jar (the site sets one cookie) and a language."""

    def __init__(self, port, language):
        self.port, self.language, self.cookie = port, language, None

    def request(self, method, target, body=b"", content_type=None):
        lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1:%d" % self.port,
                 "User-Agent: site_crawl", "Accept-Language: " + self.language]
        if self.cookie:
            lines.append("Cookie: kerova=" + self.cookie)
        if method == "POST":
            lines.append("Content-Type: " + content_type)
            lines.append("Content-Length: %d" % len(body))
        data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        out = b""
        with socket.create_connection(("127.0.0.1", self.port), timeout=SECONDS) as s:
            s.sendall(data)
            end = time.monotonic() + SECONDS
            while time.monotonic() < end:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    raise RuntimeError("no end of the reply within %d s" % SECONDS)
                if not chunk:
                    break
                out += chunk
            else:
                raise RuntimeError("no end of the reply within %d s" % SECONDS)
        head, _, body = out.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        m = re.match(r"kerova=([0-9a-f]{32})", headers.get("set-cookie", ""))
        if m:
            self.cookie = m.group(1)
        return lines[0] if lines else "", headers, body


PICTURES = {"image/gif": (b"GIF87a", b"GIF89a"), "image/jpeg": (b"\xff\xd8\xff",),
            "image/png": (b"\x89PNG\r\n\x1a\n",)}


def shows(headers, body):
    """Why a browser would show nothing for this reply, or None."""
    kind = headers.get("content-type", "")
    if not body:
        return "an empty body"
    if kind in PICTURES:
        if not body.startswith(PICTURES[kind]):
            return "a %s whose bytes are not one" % kind
        return None
    if kind == "text/css":
        return None if b"{" in body else "a style sheet without rules"
    if kind == "text/html":
        p = page_parser()
        p.feed(body.decode("utf-8", "replace"))
        if not p.text and not p.links and not p.forms and b"location.href" not in body \
                and b"location.replace(" not in body:
            return "a page with nothing to show"
        return None
    return None


def multipart(fields):
    boundary = "----crawl" + uuid.uuid4().hex
    out = b""
    for name, value in fields:
        out += ("--%s\r\n" % boundary).encode()
        if value is None:
            out += ('Content-Disposition: form-data; name="%s"; filename="crawl.png"\r\n'
                    "Content-Type: image/png\r\n\r\n" % name).encode() + TINY_PNG + b"\r\n"
        else:
            out += ('Content-Disposition: form-data; name="%s"\r\n\r\n' % name).encode()
            out += value.encode() + b"\r\n"
    out += ("--%s--\r\n" % boundary).encode()
    return out, "multipart/form-data; boundary=" + boundary


# A 1 x 1 white PNG.
TINY_PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000" "1f15c4890000000d49444154789c63f8ffff3f0005fe02fe"
    "a7d6a5c10000000049454e44ae426082")


class crawler:
    def __init__(self, port, language, start, log):
        self.port, self.v, self.start, self.log = port, visitor(port, language), start, log
        self.seen, self.failures, self.pages, self.texts = set(), [], {}, []
        self.requests = 0

    def same_site(self, url):
        u = urllib.parse.urlsplit(url)
        return u.scheme == "http" and u.hostname == "127.0.0.1" and (u.port or 80) == self.port

    def fail(self, what):
        self.failures.append(what)
        self.log("FAIL " + what)

    def run(self):
        base = "http://127.0.0.1:%d" % self.port
        queue = [("GET", base + self.start, None, base + "/")]
        fragments = []
        while queue:
            method, url, form, referrer = queue.pop(0)
            key = (method, urllib.parse.urldefrag(url)[0], repr(form))
            if key in self.seen:
                continue
            self.seen.add(key)
            if self.requests >= REQUEST_LIMIT:
                self.fail("more than %d targets: the crawl was cut short" % REQUEST_LIMIT)
                break
            self.requests += 1
            u = urllib.parse.urlsplit(url)
            target = u.path + ("?" + u.query if u.query else "")
            try:
                if method == "GET":
                    status, headers, body = self.v.request("GET", target)
                else:
                    fields = form["fields"]
                    if form["enctype"] == "multipart/form-data":
                        data, kind = multipart(fields)
                    else:
                        data = urllib.parse.urlencode(
                            [(k, v) for k, v in fields if v is not None]).encode()
                        kind = "application/x-www-form-urlencoded"
                    status, headers, body = self.v.request("POST", target, data, kind)
            except (OSError, RuntimeError) as e:
                self.fail("%s %s (from %s): %s" % (method, target, referrer, e))
                continue
            where = "%s %s (from %s)" % (method, target, referrer)
            if status != "HTTP/1.1 200 OK":
                self.fail("%s: status line %r" % (where, status))
                continue
            why = shows(headers, body)
            if why:
                self.fail("%s: %s" % (where, why))
                continue
            if headers.get("content-type") != "text/html":
                continue
            p = page_parser()
            p.feed(body.decode("utf-8", "replace"))
            page_url = urllib.parse.urldefrag(url)[0]
            self.pages[page_url] = p.ids
            self.texts.append(body.decode("utf-8", "replace"))
            for href in p.links + p.files:
                href = href.strip()
                if not href or href.lower().startswith(("javascript:", "mailto:", "data:")):
                    continue
                full = urllib.parse.urljoin(url, href)
                if not self.same_site(full):
                    continue
                plain, fragment = urllib.parse.urldefrag(full)
                if fragment:
                    fragments.append((plain, fragment, page_url))
                queue.append(("GET", plain, None, page_url))
            for f in p.forms:
                if f["action"] is None:
                    continue  # a form that scripts send
                full = urllib.parse.urljoin(url, f["action"] or url)
                if not self.same_site(full):
                    continue
                if f["method"] == "post":
                    queue.append(("POST", urllib.parse.urldefrag(full)[0], f, page_url))
                else:
                    query = urllib.parse.urlencode([(k, v) for k, v in f["fields"] if v is not None])
                    queue.append(("GET", urllib.parse.urldefrag(full)[0].split("?")[0] +
                                  ("?" + query if query else ""), None, page_url))
        for plain, fragment, page in fragments:
            ids = self.pages.get(plain)
            if ids is not None and fragment not in ids:
                self.fail("%s#%s (from %s): no element of that id (%s)" %
                          (plain, fragment, page, " ".join(sorted(ids))))
        return not self.failures


def crawl_as(port, language, start, log):
    c = crawler(port, language, start, log)
    c.run()
    log("crawled %d targets from %s as a %s visitor, %d failures" %
        (c.requests, start, language, len(c.failures)))
    return c



def fresh_world(program, log):
    folder, port, server = start_world_server(program, "kerova_site_crawl_")
    try:
        try:
            wait_for_site(server, port)
        except RuntimeError as e:
            log("FAIL %s" % e)
            return False
        ok = True
        for language in ("en", "fr", "de"):
            ok = not crawl_as(port, language, "/", log).failures and ok
        # The install pages are the ones the portal names, in every language.
        v = visitor(port, "en")
        for name in ("en", "fr", "de"):
            _, _, body = v.request("GET", "/kerova/%s.html" % name)
            if b'id="tutorials"' not in body:
                log("FAIL /kerova/%s.html has no tutorials" % name)
                ok = False
        # The 3D icon, in any letter case, is a picture (and never the end of the server).
        for path in ("/icon3d.jpg", "/ICON3D.JPG"):
            _, headers, body = v.request("GET", path)
            if headers.get("content-type") != "image/jpeg" or not body.startswith(b"\xff\xd8\xff"):
                log("FAIL %s is not the JPEG icon" % path)
                ok = False
        if server.poll() is not None:
            log("FAIL the server ended during the crawl with status %d" % server.returncode)
            ok = False
        return ok
    finally:
        if server and server.poll() is None:
            server.send_signal(signal.SIGKILL)
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program", nargs="?")
    ap.add_argument("--port", type=int)
    ap.add_argument("--login", type=int)
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--pid", type=int)
    args = ap.parse_args()

    def log(line):
        print(line, flush=True)

    if args.program:
        return 0 if fresh_world(os.path.abspath(args.program), log) else 1
    ok = True
    texts = []
    for language in ("en", "fr"):
        c = crawl_as(args.port, language, "/", log)
        ok = not c.failures and ok
        texts += c.texts
    if args.login is not None:
        c = crawl_as(args.port, "de", "/default.html?login=%d" % args.login, log)
        ok = not c.failures and ok
        texts += c.texts
    everything = "\n".join(texts)
    for text in args.expect:
        if text not in everything:
            log("FAIL no page reached shows %r" % text)
            ok = False
    if args.pid:
        try:
            os.kill(args.pid, 0)
        except OSError:
            log("FAIL the server process %d ended" % args.pid)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
