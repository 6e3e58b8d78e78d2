#!/usr/bin/env python3
"""A stand-in for the maker's release service, for the tests: an HTTPS server
on 127.0.0.1 that serves files from a folder, with a certificate from a test
authority. It prints the port it listens on as its first line and logs every
request's raw path (query included) to the log file, one per line.

Paths with behaviour of their own:
  /stall/<n>[/...]  200 with Content-Length 1000, 10 bytes, then nothing for n seconds
  /noclen/<file>    the file without Content-Length (the end of the body closes the connection)
  /status/<code>    that status with a short body
  /slow/<file>      the file in three parts, 200 ms apart
Anything else is the file below the root with the raw (still percent-encoded)
path, or 404.
"""
import argparse
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        if path.startswith("/stall/"):
            seconds = float(path[len("/stall/"):].split("/")[0] or "60")
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(seconds)
            return
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            body = b"status body"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        mode = None
        for prefix in ("/noclen/", "/slow/"):
            if path.startswith(prefix):
                mode = prefix
                path = "/" + path[len(prefix):]
        file_path = os.path.join(self.server.root, path.lstrip("/"))
        if ".." in path.split("/") or not os.path.isfile(file_path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(file_path, "rb") as source:
            data = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "/noclen/":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "/slow/" and len(data) >= 3:
            third = len(data) // 3
            for part in (data[:third], data[third:2 * third], data[2 * third:]):
                self.wfile.write(part)
                self.wfile.flush()
                time.sleep(0.2)
        else:
            self.wfile.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    server.log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
