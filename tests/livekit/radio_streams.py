"""Radio streams for the radio player's tests: known tones over plain HTTP.

Serves the files of the folder given as its argument (the test makes them
with GStreamer), listens on 127.0.0.1 (port 0) and prints "PORT <n>" on its
first line. Runs until stdin closes.

Paths:
  /file/<name>                 the file, sized, with Range support (206); an
                               HLS playlist's segments are files beside it
  /plain/<name>                the file, sized, Range ignored (always 200), as
                               Python's own http.server serves files
  /live/<name>                 the file looped at its own byte rate, no length
  /icy/<name>?titles=A|B&every=S
                               as /live; with "Icy-MetaData: 1" in the request,
                               ICY metadata every 8192 bytes, the title changing
                               every S seconds
  /stall/<name>?key=K&times=N&after=S[&close=1][&icy=1]
                               as /live (or /icy), but the first N requests
                               with key K stop sending after S seconds and
                               hold the connection open, silent, until the
                               client goes; with close=1 they close it cleanly
  /hits/<key>                  how many /stall requests came with that key
  /missing                     404
A file's length in seconds is the number before "s." in its name
("tone659-10s.mp3"); live streams are paced by it.
"""

import collections
import http.server
import os
import re
import select
import sys
import threading
import time
import urllib.parse

METAINT = 8192


def seconds(name):
    found = re.search(r"-(\d+)s\.", name)
    return int(found.group(1)) if found else 10


def content_type(name):
    types = {".ogg": "application/ogg", ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}
    return types.get(os.path.splitext(name)[1], "audio/mpeg")


def icy_block(title):
    if title is None:
        return b"\0"
    text = f"StreamTitle='{title}';".encode()
    n = (len(text) + 15) // 16
    return bytes([n]) + text.ljust(16 * n, b"\0")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    folder = None
    hits = collections.Counter()
    hits_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        try:
            if parts[0] in ("file", "plain") and len(parts) == 2:
                return self.file(parts[1], parts[0] == "file")
            if parts[0] in ("live", "icy") and len(parts) == 2:
                return self.live(parts[1], parts[0] == "icy", query)
            if parts[0] == "stall" and len(parts) == 2:
                return self.stall(parts[1], query)
            if parts[0] == "hits" and len(parts) == 2:
                with self.hits_lock:
                    return self.text(str(self.hits[parts[1]]))
        except (BrokenPipeError, ConnectionResetError):
            return
        self.send_error(404, "Not Found")

    def read(self, name):
        path = os.path.join(self.folder, os.path.basename(name))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def file(self, name, ranges):
        data = self.read(name)
        if data is None:
            return self.send_error(404, "Not Found")
        start, status = 0, 200
        wanted = self.headers.get("Range", "")
        if ranges and wanted.startswith("bytes="):
            start = int(wanted[6:].split("-")[0] or 0)
            if start >= len(data):
                return self.send_error(416, "Range Not Satisfiable")
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", content_type(name))
        self.send_header("Content-Length", str(len(data) - start))
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        self.end_headers()
        self.wfile.write(data[start:])

    def text(self, body):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def stall(self, name, query):
        key = query.get("key", [""])[0]
        with self.hits_lock:
            earlier = self.hits[key]
            self.hits[key] += 1
        icy = query.get("icy", [""])[0] == "1"
        if earlier >= int(query.get("times", ["1"])[0]):
            return self.live(name, icy, query)
        self.live(name, icy, query, float(query.get("after", ["2"])[0]))
        if query.get("close", [""])[0] == "1":
            return
        # Silent, the connection open, until the client closes its end.
        started = time.monotonic()
        while time.monotonic() - started < 120:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            if readable and not self.connection.recv(1024):
                return

    def live(self, name, icy, query, stop_after=None):
        data = self.read(name)
        if data is None:
            return self.send_error(404, "Not Found")
        metadata = icy and self.headers.get("Icy-MetaData", "") == "1"
        titles = query.get("titles", [""])[0].split("|")
        every = float(query.get("every", ["1000"])[0])
        rate = len(data) / seconds(name)  # bytes per second
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        if metadata:
            self.send_header("icy-metaint", str(METAINT))
            self.send_header("icy-name", "Quillmere test radio")
        self.end_headers()
        started = time.monotonic()
        sent = 0
        counted = 0  # audio bytes since the last metadata block
        last_title = None
        burst = rate * 2  # as stations do, so a listener starts at once
        position = 0
        while time.monotonic() - started < (120 if stop_after is None else stop_after):
            due = burst + rate * (time.monotonic() - started)
            if sent >= due:
                time.sleep(0.02)
                continue
            chunk = min(1024, METAINT - counted if metadata else 1024, len(data) - position)
            self.wfile.write(data[position:position + chunk])
            position = (position + chunk) % len(data)
            sent += chunk
            counted += chunk
            if metadata and counted == METAINT:
                title = titles[int((time.monotonic() - started) / every) % len(titles)]
                self.wfile.write(icy_block(title if title != last_title else None))
                last_title = title
                counted = 0


def main():
    Handler.folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
