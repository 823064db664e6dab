#!/usr/bin/env python3
"""SIGTERM while charts are being drawn and more wait to be: CHARTS of the
largest charts (about 4000 x 4000, ten domains, twenty years), each of its
own size so that none comes from the cache, sent at once
on their own connections to a freshly started sitegauge-graphd; once the
render queue holds the rest, SIGTERM. Times the stop until the process has
ended and counts what each connection got: a chart (200), a 503 with
Retry-After, or nothing. ROUNDS services, one after another; prints each and
min / median / max of the stop.

  bench/load/stop-while-drawing.py SITEGAUGE_GRAPHD STORE [CHARTS] [ROUNDS]
"""
import re, signal, socket, statistics, subprocess, sys, time

graphd, store = sys.argv[1], sys.argv[2]
charts = min(int(sys.argv[3]) if len(sys.argv) > 3 else 40, 40)
domains = "&".join("u=" + name for name in ["google.com", "yahoo.com", "msn.com", "baidu.com", "qq.com",
                                              "taobao.com", "amazon.com", "wikipedia.org", "live.com", "sohu.com"])
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5


def stats(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /stats HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    body = data.split(b"\r\n\r\n", 1)[1].decode()
    return {k: int(v) for k, v in (line.split() for line in body.splitlines() if line.strip())}


def receive_all(s):
    data = b""
    try:
        while chunk := s.recv(1 << 20):
            data += chunk
    except OSError:
        pass
    return data


def one_round():
    service = subprocess.Popen([graphd, "serve", "--db", store, "--listen", "127.0.0.1:0"],
                               stderr=subprocess.PIPE, text=True)
    port = None
    while port is None:
        line = service.stderr.readline()
        if not line:
            sys.exit("bench: the service did not start")
        found = re.search(r"on http://127\.0\.0\.1:(\d+)/", line)
        port = int(found.group(1)) if found else None
    sockets = []
    for i in range(charts):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(f"GET /graph?w={4000 - i}&h=4000&r=20y&y=r&{domains} HTTP/1.1\r\n"
                  "Host: b\r\n\r\n".encode())
        sockets.append(s)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        now = stats(port)
        if now["render_queue"] + now["renders_running"] >= charts - now["charts_drawn"] and now["render_queue"] > 0:
            break
        time.sleep(0.005)
    queued = stats(port)["render_queue"]
    start = time.monotonic()
    service.send_signal(signal.SIGTERM)
    service.wait()
    stopped = time.monotonic() - start
    counts = {"200": 0, "503 with Retry-After": 0, "other": 0, "nothing": 0}
    for s in sockets:
        got = receive_all(s)
        s.close()
        if got.startswith(b"HTTP/1.1 200"):
            counts["200"] += 1
        elif got.startswith(b"HTTP/1.1 503") and b"\r\nRetry-After: " in got.split(b"\r\n\r\n", 1)[0]:
            counts["503 with Retry-After"] += 1
        elif got:
            counts["other"] += 1
        else:
            counts["nothing"] += 1
    service.stderr.close()
    return stopped, queued, counts


times = []
for _ in range(rounds):
    stopped, queued, counts = one_round()
    times.append(stopped)
    print(f"SIGTERM to exit {stopped:.3f} s with {queued} queued; " +
          ", ".join(f"{v} {k}" for k, v in counts.items()))
print(f"SIGTERM to exit min / median / max: {min(times):.3f} / {statistics.median(times):.3f} / {max(times):.3f} s")
