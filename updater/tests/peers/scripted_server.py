#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 that misbehaves on request, for the
updater's tests. Prints "PORT <n>" once it listens.

Paths (all need the Basic login "user:password" given in $PEER_LOGIN):
  /files/<name>     the file <root>/<name>, with its length
  /stall/<name>     headers, then no body at all
  /slow/<name>      the file, one byte every two seconds
  /trickle/<name>   a file up to 4 KiB at once; a larger one 4 KiB, then one
                    byte every two seconds
  /empty/<name>     200 with an empty body
  /nolength/<name>  the file without a Content-Length (HEAD tells no size)
  /huge/<name>      an endless body
  anything else     404 with an HTML page
Every request line is appended to <root>/requests.log.
"""
import argparse
import base64
import http.server
import os
import time

MAX_SECONDS = 120  # nothing here runs longer than this


def make_handler(root, login):
    expected = "Basic " + base64.b64encode(login.encode()).decode()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self.answer(head=True)

        def do_GET(self):
            self.answer(head=False)

        def answer(self, head):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(f"{self.command} {self.path}\n")
            if self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="updates"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            parts = self.path.split("/", 2)
            kind, name = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
            path = os.path.join(root, os.path.basename(name))
            if kind in ("files", "slow", "nolength", "trickle") and not os.path.isfile(path):
                kind = ""
            head_bytes = 0
            if kind == "trickle":
                kind, head_bytes = ("files", 0) if os.path.getsize(path) <= 4096 else ("slow", 4096)
            if kind == "files":
                data = open(path, "rb").read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Last-Modified", self.date_time_string(os.path.getmtime(path)))
                self.end_headers()
                if not head:
                    self.wfile.write(data)
            elif kind == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                if not head:
                    self.wfile.flush()
                    time.sleep(MAX_SECONDS)
            elif kind == "slow":
                data = open(path, "rb").read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if not head:
                    deadline = time.time() + MAX_SECONDS
                    self.wfile.write(data[:head_bytes])
                    for i in range(head_bytes, len(data)):
                        if time.time() > deadline:
                            break
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(2)
            elif kind == "empty":
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "nolength":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                if not head:
                    self.wfile.write(open(path, "rb").read())
            elif kind == "huge":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                if not head:
                    block = b"\0" * 65536
                    deadline = time.time() + MAX_SECONDS
                    try:
                        while time.time() < deadline:
                            self.wfile.write(block)
                    except OSError:
                        pass
            else:
                page = b"<html><body><h1>404 Not Found</h1></body></html>"
                self.send_response(404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                if not head:
                    self.wfile.write(page)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, os.environ["PEER_LOGIN"]))
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
