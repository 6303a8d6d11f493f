"""Opens a page in a running headless Chromium and prints its timings.

    page_timing.py PORT URL WAIT_SECONDS [WARM_URL]

Talks to the browser's DevTools endpoint on 127.0.0.1:PORT (a plain
WebSocket client, so nothing beyond Python's standard library is needed):
navigates the first page target to URL, waits WAIT_SECONDS, and prints one
JSON line with the first paint, first contentful paint and largest
contentful paint, the load event (milliseconds from the start of
navigation) and how many images had arrived by then. Driving a browser this
way, unlike its --screenshot mode (which loads every image so that the
screenshot shows them), keeps images that are off screen lazy, as a
browser on screen does.

With WARM_URL the browser first shows that page (for two seconds), then
navigates to URL: the timings are then those of a browser that already has
the site open, as an operator's has, without the start of a fresh
browser's page process.
"""
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.request


class DevTools:
    def __init__(self, ws_url):
        host_port, path = ws_url.split("://", 1)[1].split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self._recv()
        self.buf = self.buf.split(b"\r\n\r\n", 1)[1]
        self.next_id = 1

    def _recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("the browser closed the connection")
        return chunk

    def _take(self, n):
        while len(self.buf) < n:
            self.buf += self._recv()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            head = bytes([0x81, 0x80 | n])
        elif n < 65536:
            head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
        else:
            head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _message(self):
        _, b1 = self._take(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._take(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._take(8))[0]
        return json.loads(self._take(n))

    def call(self, method, params):
        call_id = self.next_id
        self.next_id += 1
        self._send({"id": call_id, "method": method, "params": params})
        while True:
            message = self._message()
            if message.get("id") == call_id:
                return message.get("result", {})


TIMINGS = """(async () => {
  const paint = Object.fromEntries(performance.getEntriesByType("paint").map(e => [e.name, e.startTime]));
  const lcp = await new Promise(done => {
    new PerformanceObserver(list => { const e = list.getEntries(); done(e[e.length - 1].startTime); })
      .observe({type: "largest-contentful-paint", buffered: true});
    setTimeout(() => done(null), 500);
  });
  return JSON.stringify({
    "first-paint": paint["first-paint"], "first-contentful-paint": paint["first-contentful-paint"],
    "largest-contentful-paint": lcp, "load": performance.getEntriesByType("navigation")[0].loadEventStart,
    "images": [...document.images].filter(i => i.complete && i.naturalWidth > 0).length});
})()"""


def main():
    port, url, wait = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    deadline = time.time() + 30
    while True:
        try:
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json"))
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)
    page = next(t for t in targets if t["type"] == "page")
    tools = DevTools(page["webSocketDebuggerUrl"])
    if len(sys.argv) > 4:
        tools.call("Page.navigate", {"url": sys.argv[4]})
        time.sleep(2)
    tools.call("Page.navigate", {"url": url})
    time.sleep(wait)
    result = tools.call("Runtime.evaluate", {"expression": TIMINGS, "awaitPromise": True, "returnByValue": True})
    print(result["result"]["value"])


if __name__ == "__main__":
    main()
