#!/usr/bin/env python3
"""How the console answers beside clients that do not play fair.

  bench/console_hostile_clients.py CONSOLE DB [--connections N] [--seconds S]

Starts CONSOLE (a lorvane-console program) on DB, listening on a free
loopback port, and measures, each part bounded in connections and time:
  0. alone: a real request on a fresh connection, and 50 one after another
     on one kept-alive connection (an answer waiting for the client's
     delayed acknowledgement would take some 40 ms);
  1. silent: N connections (default 1000) opened and left silent; a real
     request (GET /login on a fresh connection) every second for S seconds
     (default 20): how long each took, or that it got no answer in 5 s;
  2. trickle: N connections each sending one byte of a request head every
     2 s, the same real requests meanwhile;
  3. flood: one connection sending header lines until 300 MiB (--flood-mib)
     or until the console closes it, then eight connections of a twelfth of
     that each (25 MiB): the
     console's resident memory (VmRSS) before, at its peak (VmHWM) and
     after, in MB.
Loopback only; prints one line per measure. Needs nothing but Python 3.
"""
import argparse
import os
import re
import resource
import select
import signal
import socket
import statistics
import subprocess
import time


def start_console(program, db):
    env = dict(os.environ)
    env.pop("LORVANE_CONSOLE_TOKEN", None)
    env.pop("LORVANE_CONSOLE_TOKEN_FILE", None)
    env["HF_HUB_OFFLINE"] = "1"
    proc = subprocess.Popen([program, "--db", db, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, text=True)
    line = proc.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        proc.kill()
        raise SystemExit("no address in the console's first line: " + line)
    return proc, int(match.group(1))


def memory_mb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def real_request(port, timeout=5.0):
    """Seconds for GET /login on a fresh connection; None without an answer in time."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(f"GET /login HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            got = b""
            while b"\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    return None
                got += chunk
            if not got.startswith(b"HTTP/1.1 200"):
                return None
    except OSError:
        return None
    return time.monotonic() - started


def kept_alive(port, count):
    """Milliseconds for each of `count` requests one after another on one connection."""
    times = []
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        request = f"GET /static/console.css HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
        for _ in range(count):
            started = time.monotonic()
            s.sendall(request)
            got = b""
            while b"\r\n\r\n" not in got:
                got += s.recv(65536)
            head, _, body = got.partition(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
            while len(body) < length:
                body += s.recv(65536)
            times.append((time.monotonic() - started) * 1000)
    return times


def open_many(port, count):
    conns = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setblocking(False)
            conns.append(s)
        except OSError:
            break
    return conns


def measure_beside(port, conns, seconds, trickle):
    head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode() + b"a" * 100000
    sent = [0] * len(conns)
    times, unanswered = [], 0
    closed = 0
    end = time.monotonic() + seconds
    next_byte = time.monotonic()
    while time.monotonic() < end:
        if trickle and time.monotonic() >= next_byte:
            for i, s in enumerate(conns):
                if s is None:
                    continue
                try:
                    s.send(head[sent[i]:sent[i] + 1])
                    sent[i] += 1
                except OSError:
                    s.close()
                    conns[i] = None
                    closed += 1
            next_byte += 2.0
        took = real_request(port)
        if took is None:
            unanswered += 1
        else:
            times.append(took)
        time.sleep(max(0.0, 1.0 - (took or 5.0)))
    for s in conns:
        if s is not None:
            s.close()
    return times, unanswered, closed


def flood(port, pid, total, connections):
    line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
    socks = []
    for _ in range(connections):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(f"GET /login HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
        socks.append(s)
    sent = [0] * connections
    alive = list(range(connections))
    started = time.monotonic()
    while alive and time.monotonic() - started < 120:
        for i in list(alive):
            try:
                socks[i].send(line * 64)
                sent[i] += len(line) * 64
            except OSError:
                alive.remove(i)
                continue
            if sent[i] >= total:
                alive.remove(i)
    peak = memory_mb(pid, "VmHWM")
    for s in socks:
        s.close()
    return sum(sent), peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("console")
    parser.add_argument("db")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--flood-mib", type=int, default=300,
                        help="MiB sent by the one flooding connection (the eight send a twelfth each)")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.connections + 256)), hard))

    proc, port = start_console(args.console, args.db)
    try:
        print(f"console pid {proc.pid} port {port}, resident {memory_mb(proc.pid, 'VmRSS'):.1f} MB at start")
        alone = [real_request(port) for _ in range(5)]
        print(f"alone: a real request in {statistics.median([t for t in alone if t]) * 1000:.1f} ms (median of 5)")
        one = kept_alive(port, 50)
        print(f"kept alive: 50 requests on one connection, median {statistics.median(one):.2f} ms, "
              f"worst {max(one):.2f} ms")
        for name, trickle in (("silent", False), ("trickle", True)):
            conns = open_many(port, args.connections)
            times, unanswered, closed = measure_beside(port, conns, args.seconds, trickle)
            shown = (f"median {statistics.median(times) * 1000:.1f} ms, worst {max(times) * 1000:.1f} ms"
                     if times else "none answered")
            print(f"{name}: {len(conns)} connections held; real requests answered {len(times)}, "
                  f"unanswered within 5 s {unanswered}; {shown}; connections closed by the console "
                  f"while trickling {closed}")
            time.sleep(1)
        before = memory_mb(proc.pid, "VmRSS")
        for total, count in ((args.flood_mib << 20, 1), ((args.flood_mib << 20) // 12, 8)):
            sent, peak = flood(port, proc.pid, total, count)
            time.sleep(1)
            print(f"flood: {count} connection(s) sent {sent / (1 << 20):.1f} MiB of header lines in all; "
                  f"resident {before:.1f} MB before, peak {peak:.1f} MB, {memory_mb(proc.pid, 'VmRSS'):.1f} MB after")
        after = real_request(port)
        print("afterwards: a real request " + (f"in {after * 1000:.1f} ms" if after else "unanswered"))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    main()
