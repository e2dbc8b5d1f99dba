#!/usr/bin/python3
"""Stand-in for the Kavro service: HTTPS (and plain HTTP) on loopback, one JSON line per request.

Scripting: a test writes <control>/<quote(path, safe='')>.json (atomically, by rename) holding
{"answers": [{"status", "headers", "body" | "body_b64", "delay", "hang", "drop", "stall_body"}, ...]};
the n-th request for that path since the file last changed gets answer n, the last one repeats.
A path with a query is looked up with its query first, then without.
"stall_body": seconds sends the head and holds the body back that long, or until the client
closes; then a record {"event": "stalled body", "client_closed": ...} follows the request's.
When a client's connection ends, one JSON line in <log>.connections lists the targets it asked for,
which tells a test when a client that holds its connection until it is done has finished.
"""

import argparse
import base64
import html
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACCOUNT_PATH = "/api/v1/desktop/me"
UPDATE_FEED_PATH = "/desktop-updates/latest.json"
LONGEST_HANG_S = 600


def control_file_name(path):
    return urllib.parse.quote(path, safe="") + ".json"


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self._lock:
            self._file.write(line)
            self._file.flush()


class Script:
    """Per-path answer sequences, re-read at every request so tests never race the server."""

    def __init__(self, directory):
        self._dir = directory
        self._lock = threading.Lock()
        self._served = {}  # control file -> (identity of its version, answers given)

    def next_answer(self, target):
        path = target.split("?", 1)[0]
        for key in dict.fromkeys((target, path)):
            answer = self._take(os.path.join(self._dir, control_file_name(key)))
            if answer is not None:
                return answer
        return None

    def _take(self, file):
        with self._lock:
            try:
                with open(file, "rb") as f:
                    st = os.fstat(f.fileno())
                    answers = json.load(f)["answers"]
            except FileNotFoundError:
                return None
            except (OSError, ValueError, KeyError) as e:
                return {"status": 599, "body": f"stub: bad control file {file}: {e}\n"}
            if not answers:
                return None
            version = (st.st_ino, st.st_mtime_ns, st.st_size)
            seen, count = self._served.get(file, (None, 0))
            if seen != version:
                count = 0
            self._served[file] = (version, count + 1)
            return answers[min(count, len(answers) - 1)]


def default_answer(method, path):
    if path == ACCOUNT_PATH:
        return {"status": 401, "headers": {"Content-Type": "application/json"},
                "body": '{"error":"unauthenticated"}'}
    if path == UPDATE_FEED_PATH:
        return {"status": 204}
    if method in ("GET", "HEAD"):
        title = html.escape(f"Kavro panel {path}")
        body = (f"<!DOCTYPE html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
                f"<title>{title}</title></head><body><h1>{title}</h1></body></html>")
        return {"status": 200, "headers": {"Content-Type": "text/html; charset=utf-8"}, "body": body}
    return {"status": 404, "headers": {"Content-Type": "text/plain"}, "body": "not found\n"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KavroStub/1"

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        pass

    def finish(self):
        super().finish()
        targets = getattr(self, "targets", [])
        if targets:
            self.server.connections.write({"time": time.time(), "targets": targets})

    def _serve(self):
        self.targets = getattr(self, "targets", []) + [self.path]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        target = self.path
        path = target.split("?", 1)[0]
        scripted = self.server.script.next_answer(target)
        answer = scripted if scripted is not None else default_answer(self.command, path)
        self.server.log.write({
            "time": time.time(),
            "scheme": self.server.scheme,
            "method": self.command,
            "path": target,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "scripted": scripted is not None,
            "status": answer.get("status", 200),
        })
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("hang"):
            self._hang()
            return
        if answer.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "body_b64" in answer:
            payload = base64.b64decode(answer["body_b64"])
        else:
            payload = str(answer.get("body", "")).encode("utf-8")
        self.send_response(int(answer.get("status", 200)))
        headers = answer.get("headers", {})
        pairs = headers.items() if isinstance(headers, dict) else headers
        names = set()
        for name, value in pairs:
            self.send_header(name, str(value))
            names.add(name.lower())
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(payload)))
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.flush()
        if answer.get("stall_body"):
            closed = self._wait_for_close(float(answer["stall_body"]))
            self.server.log.write({"time": time.time(), "event": "stalled body",
                                   "method": self.command, "path": target,
                                   "client_closed": closed})
            if closed:
                self.close_connection = True
                return
        if self.command != "HEAD":
            self.wfile.write(payload)
        self.wfile.flush()

    def _hang(self):
        """Hold the request without answering until the client gives up."""
        self.close_connection = True
        self._wait_for_close(LONGEST_HANG_S)

    def _wait_for_close(self, seconds):
        """True when the client closes the connection within the time."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.5))
            if readable:
                try:
                    if not self.connection.recv(4096):
                        return True
                except (OSError, ssl.SSLError):
                    return True
        return False

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, scheme, log, connections, script, tls=None):
        super().__init__(address, Handler)
        self.scheme = scheme
        self.log = log
        self.connections = connections
        self.script = script
        self.tls = tls

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread: a stalled client must not stop accept().
        if self.tls is not None:
            try:
                request.settimeout(30)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except ssl.SSLEOFError:
                return  # a port probe, or a client that gave up
            except (ssl.SSLError, OSError) as e:
                print(f"stub: TLS handshake from {client_address}: {e}", file=sys.stderr, flush=True)
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--control", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=443)
    p.add_argument("--http-port", type=int, default=80)
    args = p.parse_args()

    os.makedirs(args.control, exist_ok=True)
    log = Log(args.log)
    connections = Log(args.log + ".connections")
    script = Script(args.control)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    tls.set_alpn_protocols(["http/1.1"])

    servers = [Server((args.address, args.https_port), "https", log, connections, script, tls)]
    if args.http_port:
        servers.append(Server((args.address, args.http_port), "http", log, connections, script))
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
