#!/usr/bin/env python3
"""A graph service that floods its first answer's head: a status line, then
1 KB header lines without end (up to 300 MiB) for as long as the client
reads them. It logs each request and, for the flood, how many bytes went out
before the client closed the connection and how long that took. Every later
request gets the PNG file.
    headflood.py HOST PORT PNG_FILE
"""
import socket
import sys
import time

LINE = b"X-Flood: " + b"f" * 1013 + b"\r\n"
MOST = 300 * 1024 * 1024


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def flood(conn):
    start = time.monotonic()
    sent = 0
    try:
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        while sent < MOST:
            conn.sendall(LINE)
            sent += len(LINE)
    except OSError:
        took = int((time.monotonic() - start) * 1000)
        print(f"closed after {sent} bytes in {took} ms", flush=True)
        return
    print(f"flood of {sent} bytes ended, never closed", flush=True)


def main():
    host, port, png_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(png_path, "rb") as f:
        png = f.read()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(8)
    answered = 0
    while True:
        conn, _ = server.accept()
        with conn:
            request = read_head(conn)
            if request is None:
                continue
            if request.startswith("GET /healthz"):
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                continue
            print(request, flush=True)
            answered += 1
            if answered == 1:
                flood(conn)
                continue
            head = f"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: {len(png)}\r\nConnection: close\r\n\r\n"
            try:
                conn.sendall(head.encode() + png)
            except OSError:
                pass


if __name__ == "__main__":
    main()
