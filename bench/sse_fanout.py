#!/usr/bin/env python3
"""Event-stream fan-out under a burst of state changes.

Opens N event-stream clients on a running agent, then posts a burst of display
results (each post changes the state, so each is one broadcast) while a separate
client keeps calling /healthz. Checks that every stream client ends up with the
state of the last post, and prints how long that took, how many events the clients
saw (a client that falls behind skips intermediate states by design) and the
/healthz latencies during the burst against the same requests on the idle agent.

The stream readers, the /healthz prober and the poster run in three processes, so
the client side does not serialise on one interpreter lock.

Usage: sse_fanout.py <port> [clients] [posts]
"""
import json
import multiprocessing as mp
import selectors
import socket
import statistics
import sys
import time

HOST = "127.0.0.1"


def connect(port):
    s = socket.create_connection((HOST, port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_response(sock, buf):
    """One Content-Length response from a keep-alive connection: (status, body, rest)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(buf) < length:
        buf += sock.recv(65536)
    return status, buf[:length], buf[length:]


def stream_readers(port, count, target, ready, out):
    """All stream clients in one select loop. Reports (events seen, time the target
    state arrived) per client. Each event is searched for the target text instead of
    being decoded: the last post's log line appears in no earlier state."""
    sel = selectors.DefaultSelector()
    marker = b"data: {"
    states = []
    for _ in range(count):
        s = connect(port)
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.setblocking(False)
        states.append({"events": 0, "tail": b"", "reached": None})
        sel.register(s, selectors.EVENT_READ, states[-1])
    pending = count
    announced = False
    deadline = time.monotonic() + 120
    while pending and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            st = key.data
            data = key.fileobj.recv(1 << 20)
            if not data:
                sel.unregister(key.fileobj)
                pending -= 1
                continue
            # Keep a tail so that a marker split between two reads is still found.
            window = st["tail"] + data
            keep = max(len(marker), len(target)) - 1
            st["events"] += window.count(marker) - st["tail"].count(marker)
            if target in window:
                st["reached"] = time.monotonic()
                sel.unregister(key.fileobj)
                pending -= 1
            st["tail"] = window[-keep:]
        if not announced and all(st["events"] > 0 for st in states):
            ready.set()
            announced = True
    out.put([(st["events"], st["reached"]) for st in states])


def health_prober(port, stop, out):
    sock = connect(port)
    buf = b""
    times = []
    while not stop.is_set():
        t0 = time.perf_counter()
        sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        status, body, buf = read_response(sock, buf)
        times.append((time.perf_counter() - t0) * 1000)
        if status != 200 or body != b'{"ok":true}':
            raise SystemExit(f"/healthz answered {status} {body!r}")
    out.put(times)


def probe(port, seconds=None, stop=None):
    out = mp.Queue()
    stop = stop or mp.Event()
    p = mp.Process(target=health_prober, args=(port, stop, out))
    p.start()
    if seconds is not None:
        time.sleep(seconds)
        stop.set()
    return p, stop, out


def summary(ms):
    ms = sorted(ms)
    return (f"n={len(ms)} median={statistics.median(ms):.3f} ms "
            f"p99={ms[max(0, int(len(ms) * 0.99) - 1)]:.3f} ms max={ms[-1]:.3f} ms")


def main():
    port = int(sys.argv[1])
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    posts = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    target = f"Display timing: {posts}.0 fps".encode()

    # Reference: /healthz on the idle agent, same prober, same run.
    p, _, out = probe(port, seconds=1.0)
    idle = out.get()
    p.join()

    ready, streams_out = mp.Event(), mp.Queue()
    readers = mp.Process(target=stream_readers, args=(port, clients, target, ready, streams_out))
    readers.start()
    if not ready.wait(30):
        sys.exit("the stream clients did not all get their first event")

    prober, stop, health_out = probe(port)
    poster = connect(port)
    buf = b""
    start = time.monotonic()
    for i in range(1, posts + 1):
        body = json.dumps({"width": 1920, "height": 1080, "fps": i, "refreshHz": 60}).encode()
        poster.sendall(b"POST /api/display HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        status, _, buf = read_response(poster, buf)
        if status != 200:
            sys.exit(f"post {i} answered {status}")
    burst_end = time.monotonic()

    results = streams_out.get(timeout=150)
    readers.join()
    stop.set()
    busy = health_out.get()
    prober.join()

    missing = sum(1 for _, reached in results if reached is None)
    if missing:
        sys.exit(f"{missing} of {clients} stream clients never received the final state")
    last = max(reached for _, reached in results)
    events = [n for n, _ in results]
    print(f"stream clients: {clients}; broadcasts: {posts} in {burst_end - start:.3f} s "
          f"({posts / (burst_end - start):.0f}/s, each post answered before the next)")
    print(f"all {clients} clients had the final state {max(0.0, last - burst_end) * 1000:.1f} ms after the last post")
    print(f"events received per client: min={min(events)} median={statistics.median(events):.0f} "
          f"max={max(events)} (of {posts + 1} states)")
    print(f"state size at the end: {len(read_state(port))} bytes")
    print(f"/healthz idle:         {summary(idle)}")
    print(f"/healthz during burst: {summary(busy)}")
    print(f"median ratio busy/idle: {statistics.median(busy) / statistics.median(idle):.2f}")


def read_state(port):
    s = connect(port)
    s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    _, body, _ = read_response(s, b"")
    s.close()
    return body


if __name__ == "__main__":
    mp.set_start_method("fork")
    main()
