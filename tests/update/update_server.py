#!/usr/bin/env python3
"""HTTP server for the update-check tests, friendly and hostile.

The test passes "127.0.0.1:PORT/c/CASE" as a site, so every request path reads
/c/CASE/Tendelo/Tendelo.ucf or /c/CASE/Tendelo.rar and the case picks the answer.
GET /count/CASE tells how many requests that case has had, GET /via/CASE the Via header of its
last request (what a proxy on the way added), GET /release/CASE lets a held case answer.
With "--tls CERT KEY" it speaks HTTPS with that certificate.
Prints "PORT <n>" on its first line once it listens.
"""
import http.server
import os
import random
import socketserver
import ssl
import sys
import threading
import time

FILE_REDIRECT_TARGET = sys.argv[1] if len(sys.argv) > 1 else "/etc/hostname"
TLS = sys.argv[3:5] if len(sys.argv) > 4 and sys.argv[2] == "--tls" else None

counts = {}
vias = {}
gates = {}
counts_lock = threading.Lock()


def gate(case):
    with counts_lock:
        return gates.setdefault(case, threading.Event())

# Bytes of the test archive: a fixed pattern the test can compute too.
ARCHIVE = bytes((i * 7 + 3) % 251 for i in range(300 * 1024))


def ucf(version):
    return ("[Versionsinfo]\r\nAktuell=%s\r\n" % version).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, body, status=200, ctype="application/octet-stream", length=True):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def redirect(self, location, status=302):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def hold(self, seconds):
        # Keep the connection open and silent; the client is expected to give up first.
        deadline = time.time() + seconds
        while time.time() < deadline:
            time.sleep(0.05)

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) == 3 and parts[1] == "count":
            with counts_lock:
                n = counts.get(parts[2], 0)
            return self.send_body(str(n).encode(), ctype="text/plain")
        if len(parts) == 3 and parts[1] == "via":
            with counts_lock:
                via = vias.get(parts[2], "")
            return self.send_body(via.encode(), ctype="text/plain")
        if len(parts) == 3 and parts[1] == "release":
            gate(parts[2]).set()
            return self.send_body(b"released", ctype="text/plain")
        if len(parts) < 4 or parts[1] != "c":
            return self.send_body(b"no such case", status=400)
        case = parts[2]
        rest = "/" + "/".join(parts[3:])
        with counts_lock:
            counts[case] = counts.get(case, 0) + 1
            vias[case] = self.headers.get("Via", "")
        try:
            self.serve_case(case, rest)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def serve_case(self, case, rest):
        is_ucf = rest == "/Tendelo/Tendelo.ucf"
        is_rar = rest == "/Tendelo.rar"
        if not (is_ucf or is_rar):
            return self.send_body(b"not found", status=404)

        if case in ("same", "proxied", "proxied-too", "direct"):
            return self.send_body(ucf("1.8b"))
        if case == "newer":
            return self.send_body(ucf("1.9"))
        if case == "older":
            return self.send_body(ucf("1.7"))
        if case == "case":
            return self.send_body(ucf("1.8B"))
        if case == "nokey":
            return self.send_body(b"[Versionsinfo]\r\nVersion=1.8b\r\n")
        if case == "nosection":
            return self.send_body(b"[Info]\r\nAktuell=1.8b\r\n")
        if case == "notfound":
            # An error page that would read as the same version if it were stored.
            return self.send_body(ucf("1.8b"), status=404)
        if case == "servererror":
            return self.send_body(ucf("1.8b"), status=500)
        if case == "redirect-ok":
            return self.redirect("/c/same" + rest)
        if case == "redirect-loop":
            return self.redirect("/c/redirect-loop" + rest)
        if case == "redirect-file":
            return self.redirect("file://" + FILE_REDIRECT_TARGET)
        if case == "redirect-data":
            return self.redirect("data:text/plain,%5BVersionsinfo%5D%0AAktuell%3D1.8b%0A")
        if case == "redirect-ftp":
            return self.redirect("ftp://127.0.0.1/Tendelo.rar")
        if case == "garbage":
            rnd = random.Random(7)
            return self.send_body(bytes(rnd.randrange(256) for _ in range(4096)))
        if case == "huge-announced":
            # Claims 10 GiB; the client should not wait for it.
            self.send_response(200)
            self.send_header("Content-Length", str(10 * 1024 ** 3))
            self.end_headers()
            self.wfile.write(b"x" * 1024)
            self.wfile.flush()
            return self.hold(10)
        if case == "huge-unannounced":
            # No length, just bytes until the client hangs up (at most 64 MiB).
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = b"[Versionsinfo]\r\n" + b"y" * 65520
            for _ in range(1024):
                self.wfile.write(block)
            return
        if case == "stall":
            # Headers and a few bytes, then silence with the connection open.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"[Versionsinfo]\r\n")
            self.wfile.flush()
            return self.hold(10)
        if case == "stall-headers":
            # Not even a status line.
            return self.hold(10)
        if case == "trickle":
            # Never ends, but never silent for long either.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            deadline = time.time() + 10
            while time.time() < deadline:
                self.wfile.write(b"z")
                self.wfile.flush()
                time.sleep(0.05)
            return
        if case == "endless-headers":
            # A status line, then header lines as fast as it can, for longer than the client listens.
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Filler: " + b"f" * 1000 + b"\r\n"
            deadline = time.time() + 4
            while time.time() < deadline:
                self.wfile.write(line * 64)
            return
        if case == "slow-headers":
            # A status line, then a short header line every 100 ms, for longer than the client listens.
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            deadline = time.time() + 4
            while time.time() < deadline:
                self.wfile.write(b"X-Slow: 1\r\n")
                self.wfile.flush()
                time.sleep(0.1)
            return
        if case.startswith("length-"):
            # A body of 20 bytes under a Content-Length a careful client cannot trust.
            lengths = {
                "length-letters": [b"2O"],
                "length-negative": [b"-20"],
                "length-plus": [b"+20"],
                "length-hex": [b"0x14"],
                "length-fraction": [b"20.0"],
                "length-huge": [b"99999999999999999999999999"],
                "length-two": [b"20", b"10"],
                "length-list": [b"20, 10"],
            }[case]
            body = ucf("1.9")[:20].ljust(20, b" ")
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            for value in lengths:
                self.wfile.write(b"Content-Length: " + value + b"\r\n")
            self.wfile.write(b"Connection: close\r\n\r\n" + body)
            self.wfile.flush()
            self.close_connection = True
            return
        if case.startswith("markup-"):
            # The version text holds markup naming a local file (hex-encoded path after the dash).
            path = bytes.fromhex(case[len("markup-"):]).decode()
            return self.send_body(ucf('<b>1.9</b><img src="%s">' % path))
        if case == "held":
            # Answers like "same" once the test releases it (or after 30 s).
            gate(case).wait(30)
            with counts_lock:
                gates.pop(case, None)
            return self.send_body(ucf("1.8b"))
        if case == "paced-archive":
            # The archive with its length, in three parts a second apart.
            self.send_response(200)
            self.send_header("Content-Length", str(len(ARCHIVE)))
            self.send_header("Connection", "close")
            self.end_headers()
            third = len(ARCHIVE) // 3
            for at in (0, third, 2 * third):
                if at:
                    time.sleep(1)
                self.wfile.write(ARCHIVE[at:at + third if at < 2 * third else len(ARCHIVE)])
                self.wfile.flush()
            self.close_connection = True
            return
        if case == "archive":
            return self.send_body(ARCHIVE)
        if case == "cut":
            # Announces the whole archive, sends a third of it, then drops the connection.
            self.send_response(200)
            self.send_header("Content-Length", str(len(ARCHIVE)))
            self.end_headers()
            self.wfile.write(ARCHIVE[: len(ARCHIVE) // 3])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if case == "chunked":
            # The whole archive in uneven chunks, one with an extension, then the last chunk and
            # a trailer; the connection stays open afterwards.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            at, size = 0, 1
            while at < len(ARCHIVE):
                piece = ARCHIVE[at:at + size]
                ext = b";note=1" if at == 0 else b""
                self.wfile.write(b"%X%s\r\n" % (len(piece), ext) + piece + b"\r\n")
                at += len(piece)
                size = size * 3 + 7
            self.wfile.write(b"0\r\nX-Trailer: done\r\n\r\n")
            self.wfile.flush()
            return
        if case == "cut-chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = ARCHIVE[:4096]
            for _ in range(10):
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        return self.send_body(b"unknown case", status=400)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if TLS:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(TLS[0], TLS[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with its parent: the test closes our stdin when it is done.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
