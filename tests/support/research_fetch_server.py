"""Web server for the page-fetch tests, run inside the network namespace the
test creates. It serves the public test host on 203.0.113.10:80 and a canary
on private addresses (127.0.0.1, ::1, 10.0.0.10, 100.64.0.10, port 80) whose
every answer is the word "canary" and which counts the requests it got
(/canary-hits on the public host): a private host must never see one. Asked
as a proxy, the public host forwards to any name it can resolve.
Prints "ready" once every socket listens.
"""
import http.client
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PUBLIC = "203.0.113.10"
LIMIT = 26_214_400
PDF_BYTES = b"%PDF-1.4\n\xff\xfe\x00\x01binary tail"
canary_hits = 0
canary_lock = threading.Lock()


class Public(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type=None, length=True, extra=()):
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, target, status=302):
        self.answer(status, b"moved", "text/plain", extra=[("Location", target)])

    def act_as_proxy(self):
        """A forward proxy: a name it can resolve is really fetched (a private
        one reaches a canary); any other only says it was asked."""
        target = urlsplit(self.path)
        try:
            socket.getaddrinfo(target.hostname, 80)
        except OSError:
            self.answer(200, b"proxied " + self.path.encode(), "text/plain")
            return
        try:
            connection = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=5)
            connection.request("GET", (target.path or "/") + ("?" + target.query if target.query else ""))
            reply = connection.getresponse()
            body = reply.read()
            location = reply.getheader("Location")
            self.answer(reply.status, body, reply.getheader("Content-Type", "text/plain"),
                        extra=[("Location", location)] if location else ())
        except OSError as error:
            self.answer(502, str(error).encode(), "text/plain")

    def do_GET(self):
        if self.path.startswith("http://"):
            self.act_as_proxy()
            return
        url = urlsplit(self.path)
        path = url.path
        query = parse_qs(url.query)
        if path == "/page":
            self.answer(200, b"<html><body>Hello reader</body></html>", "text/html; charset=UTF-8")
        elif path == "/typed":
            self.answer(200, b"<p>typed</p>", "  Text/HTML ; charset=utf-8")
        elif path == "/odd-type":
            self.answer(200, b"odd", "text/html\x01")
        elif path == "/no-type":
            self.answer(200, b"plain words")
        elif path == "/invalid-utf8":
            self.answer(200, b"caf\xc3\xa9 \xff \xe2\x82 end \xed\xa0\x80!", "text/plain")
        elif path == "/blank":
            self.answer(200, b" \n\t \r\n", "text/html")
        elif path == "/image":
            self.answer(200, b"\x89PNG\r\n\x1a\n", "image/png")
        elif path == "/doc.pdf":
            self.answer(200, PDF_BYTES, "application/pdf")
        elif path == "/report.PDF":
            self.answer(200, PDF_BYTES, "application/octet-stream")
        elif path == "/missing":
            self.answer(404, b"<html>not here</html>" * 4096, "text/html")
        elif path == "/canary-hits":
            with canary_lock:
                self.answer(200, str(canary_hits).encode(), "text/plain")
        elif path == "/headers":
            text = "".join(f"{k}: {v}\n" for k, v in self.headers.items())
            self.answer(200, text.encode(), "text/plain")
        elif path == "/redirect":
            self.redirect(query["to"][0], int(query.get("status", ["302"])[0]))
        elif path.startswith("/chain/"):
            left = int(path.rsplit("/", 1)[1])
            if left == 0:
                self.answer(200, b"end of chain", "text/plain")
            else:
                self.redirect(f"/chain/{left - 1}", 301 if left % 2 else 307)
        elif path == "/exact-limit":
            self.answer(200, b"a" * LIMIT, "text/plain")
        elif path == "/over-limit":
            # No length announced: the reader finds out while reading.
            self.answer(200, b"a" * (LIMIT + 1), "text/plain", length=False)
        elif path == "/over-limit-announced":
            # Only the head: a reader that waits for this body times out.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(LIMIT + 1))
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"start")
            self.wfile.flush()
            time.sleep(30)
        else:
            self.answer(404, b"no such page", "text/plain")


class Canary(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        global canary_hits
        with canary_lock:
            canary_hits += 1
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"canary")


class Server6(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve(server):
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    serve(ThreadingHTTPServer((PUBLIC, 80), Public))
    for address in ("127.0.0.1", "10.0.0.10", "100.64.0.10"):
        serve(ThreadingHTTPServer((address, 80), Canary))
    serve(Server6(("::1", 80), Canary))
    print("ready", flush=True)
    threading.Event().wait()  # lives until killed


if __name__ == "__main__":
    main()
