#!/usr/bin/env python3
"""Loopback HTTP server for tests: serves the files of one directory.

usage: http_fixture.py DIR [CERT KEY]

Listens on 127.0.0.1 on a free port (speaking TLS with CERT and KEY when given) and prints "port N" on its first output line. A request for
/NAME?QUERY is answered from DIR/NAME:
  - no such file: 404;
  - DIR/NAME.etag holds the entity tag: sent as ETag, and a request whose If-None-Match equals it
    gets 304;
  - DIR/NAME.mode holds one word and an optional number:
      short N   declares N more bytes than it sends, then closes the connection;
      slow S    waits S seconds before answering;
      status C  answers with status C and no body;
      big N     declares and sends N bytes of zeros;
      drip N    declares N bytes and sends one zero byte a second;
      claim N   declares N bytes, sends the file and closes the connection;
      nolength  sends the file without a length and closes the connection.
Every request is appended to DIR/requests.log before it is answered, one line each:
  "<path with query> <If-None-Match or -> <client port>".
"""
import http.server
import os
import ssl
import sys
import threading
import time

ROOT = sys.argv[1]
LOG_LOCK = threading.Lock()


def read_text(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        inm = self.headers.get("If-None-Match")
        with LOG_LOCK:
            with open(os.path.join(ROOT, "requests.log"), "a", encoding="utf-8") as log:
                log.write(f"{self.path} {inm if inm is not None else '-'} {self.client_address[1]}\n")
        name = self.path.split("?", 1)[0].lstrip("/")
        if "/" in name or name.startswith("."):
            return self.reply(400, b"")
        file = os.path.join(ROOT, name)
        mode = (read_text(file + ".mode") or "").split()
        if mode and mode[0] == "slow":
            time.sleep(float(mode[1]))
        if mode and mode[0] == "status":
            return self.reply(int(mode[1]), b"")
        if mode and mode[0] == "big":
            size = int(mode[1])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = bytes(65536)
            while size > 0:
                n = min(size, len(chunk))
                try:
                    self.wfile.write(chunk[:n])
                except OSError:
                    return
                size -= n
            return
        if mode and mode[0] == "drip":
            self.send_response(200)
            self.send_header("Content-Length", mode[1])
            self.end_headers()
            for _ in range(int(mode[1])):
                try:
                    self.wfile.write(b"\0")
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(1)
            return
        try:
            with open(file, "rb") as f:
                body = f.read()
        except FileNotFoundError:
            return self.reply(404, b"")
        tag = read_text(file + ".etag")
        if tag is not None and inm == tag:
            self.send_response(304)
            self.send_header("ETag", tag)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        if tag is not None:
            self.send_header("ETag", tag)
        if mode and mode[0] in ("claim", "nolength"):
            if mode[0] == "claim":
                self.send_header("Content-Length", mode[1])
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(body)
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        if mode and mode[0] == "short":
            self.send_header("Content-Length", str(len(body) + int(mode[1])))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients hanging up early is what several tests do


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
