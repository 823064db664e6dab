#!/usr/bin/env python3
"""Held connections against sitegauge-graphd: IDLE connections that connect
and send nothing, SLOW connections that send one header line a second
(slowloris), then FRESH requests for the viewer's default chart on new
connections, one after another, each timed from connect to the whole answer.
Prints min / median / max of the fresh requests, how many failed, and the
service's peak memory. With "stop" last, it then sends SIGTERM while all are
still held and times how long the service takes to end.

  bench/load/held-connections.py PORT PID [IDLE] [SLOW] [FRESH] [SECONDS] [stop]
"""
import os, signal, socket, statistics, sys, threading, time

port, pid = int(sys.argv[1]), int(sys.argv[2])
idle = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
slow = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
fresh = int(sys.argv[5]) if len(sys.argv) > 5 else 100
seconds = float(sys.argv[6]) if len(sys.argv) > 6 else 3.0
stop_service = len(sys.argv) > 7 and sys.argv[7] == "stop"
target = b"/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"


def vmhwm():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) // 1024
    return -1


def connect():
    s = socket.socket()
    s.setblocking(True)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


held, failed_open = [], 0
for _ in range(idle):
    try:
        held.append(connect())
    except OSError:
        failed_open += 1
slowloris = []
for _ in range(slow):
    try:
        s = connect()
        s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        slowloris.append(s)
    except OSError:
        failed_open += 1

stop = False


def dribble():
    n = 0
    while not stop:
        for s in slowloris:
            try:
                s.send(b"X-Slow-%d: x\r\n" % n)
            except OSError:
                pass
        n += 1
        time.sleep(1)


threading.Thread(target=dribble, daemon=True).start()
time.sleep(seconds)  # let the service see them all before the fresh clients come

timings, failures = [], 0
for i in range(fresh):
    start = time.perf_counter()
    try:
        s = connect()
        s.settimeout(20)
        s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        s.close()
        if not answer.startswith(b"HTTP/1.1 200"):
            failures += 1
            continue
        timings.append((time.perf_counter() - start) * 1000)
    except OSError:
        failures += 1
stop = True
peak = vmhwm()

stopped_in = None
if stop_service:
    # Ended once it is gone or a zombie waiting for its parent.
    start = time.perf_counter()
    os.kill(pid, signal.SIGTERM)
    while time.perf_counter() - start < 30:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().split(") ")[1].startswith("Z"):
                    break
        except FileNotFoundError:
            break
        time.sleep(0.005)
    stopped_in = time.perf_counter() - start

still_open = 0
for s in held:
    try:
        s.setblocking(False)
        if s.recv(1) == b"":
            pass
        else:
            still_open += 1
    except BlockingIOError:
        still_open += 1
    except OSError:
        pass
    s.close()
for s in slowloris:
    s.close()
if timings:
    print(f"held: {idle} idle + {slow} slow (open failures {failed_open}); "
          f"{fresh} fresh charts from the cache: min {min(timings):.2f} / median {statistics.median(timings):.2f} / "
          f"max {max(timings):.2f} ms, failures {failures}; idle still open at the end {still_open}; "
          f"peak memory {peak} MiB" + (f"; SIGTERM to exit {stopped_in:.2f} s" if stopped_in is not None else ""))
else:
    print(f"held: {idle} idle + {slow} slow (open failures {failed_open}); all {fresh} fresh requests failed; "
          f"peak memory {peak} MiB")
