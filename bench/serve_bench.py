#!/usr/bin/python3
"""`korvane serve` under slow and hostile clients on this machine.

Starts `korvane serve` over a copy of the sample printer, opens a session as the page does, and
measures:
  - the time of a legitimate GET /api/printers (a new connection each) alone, and while 200 slow
    connections are open, each trickling its head a byte a second;
  - the server's memory (VmRSS, sampled every 10 ms, and VmHWM) at rest and while 20 connections
    each stream a head of 64 MiB of header lines that never ends.

    serve_bench.py KORVANE_BINARY SAMPLE_REG [--smoke]
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def memory(pid):
    """(VmRSS, VmHWM) of the process in KiB."""
    figures = {}
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                figures[name] = int(value.split()[0])
    return figures["VmRSS"], figures["VmHWM"]


def timed_gets(port, host, session, count):
    """The times of `count` legitimate GETs in ms, each on a new connection."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        connection.request("GET", "/api/printers",
                           headers={"Host": host, "Authorization": "Bearer " + session})
        response = connection.getresponse()
        response.read()
        connection.close()
        if response.status != 200:
            raise RuntimeError("GET /api/printers answered %d" % response.status)
        times.append((time.perf_counter() - start) * 1000)
    return times


def slow_connections(port, count, stop):
    """`count` connections that send the start of a head, then one byte a second until `stop`;
    returns how many the server closed meanwhile."""
    connections = []
    for _ in range(count):
        connection = socket.create_connection(("127.0.0.1", port))
        connection.sendall(b"GET /api/printers HTTP/1.1\r\nX-Slow: ")
        connections.append(connection)
    closed = [0]

    def trickle():
        while not stop.wait(1.0):
            for connection in connections:
                try:
                    connection.sendall(b"a")
                except OSError:
                    pass
        for connection in connections:
            connection.setblocking(False)
            try:
                gone = connection.recv(1) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            closed[0] += 1 if gone else 0
            connection.close()

    thread = threading.Thread(target=trickle)
    thread.start()
    return thread, closed


def stream_head(port, stop, size):
    line = b"X-Padding: " + b"a" * 1000 + b"\r\n"
    try:
        with socket.create_connection(("127.0.0.1", port)) as connection:
            connection.sendall(b"GET /api/printers HTTP/1.1\r\n")
            sent = 0
            while sent < size and not stop.is_set():
                connection.sendall(line * 64)
                sent += len(line) * 64
    except OSError:
        pass  # the server refused the head and closed


def run(binary, sample, smoke, work):  # pylint: disable=too-many-locals
    store = os.path.join(work, "printers")
    os.makedirs(store)
    shutil.copy(sample, store)
    server = subprocess.Popen([binary, "--store", store, "serve", "--port", "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        address = re.search(r"http://(127\.0\.0\.1:(\d+))/#token=([0-9a-f]{64})",
                            server.stdout.readline())
        host, port, token = address.group(1), int(address.group(2)), address.group(3)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        connection.request("POST", "/api/session", body=json.dumps({"token": token}),
                           headers={"Host": host, "Origin": "http://" + host,
                                    "Content-Type": "application/json"})
        session = json.loads(connection.getresponse().read())["session"]
        connection.close()

        samples = 5 if smoke else 50
        slow = 20 if smoke else 200
        streams = 2 if smoke else 20
        alone = timed_gets(port, host, session, samples)
        stop = threading.Event()
        thread, closed = slow_connections(port, slow, stop)
        time.sleep(0.5)
        beside = timed_gets(port, host, session, samples)
        time.sleep(2.0)  # a few more trickled bytes, and deadlines passed for the first ones
        later = timed_gets(port, host, session, samples)
        stop.set()
        thread.join()

        rest = memory(server.pid)
        stop = threading.Event()
        streamers = [threading.Thread(target=stream_head, args=(port, stop, 64 << 20))
                     for _ in range(streams)]
        for streamer in streamers:
            streamer.start()
        peak = rest[0]
        while any(streamer.is_alive() for streamer in streamers):
            peak = max(peak, memory(server.pid)[0])
            time.sleep(0.01)
        after = memory(server.pid)
        answered = timed_gets(port, host, session, 1)

        print("korvane serve under slow and hostile clients (bench/serve_bench.py)%s" %
              (" (smoke run: the figures mean nothing)" if smoke else ""))
        print("  legitimate GET /api/printers, new connection each, median / max of %d:" % samples)
        print("    alone                                    %8.2f ms / %8.2f ms" %
              (statistics.median(alone), max(alone)))
        print("    with %3d slow connections open           %8.2f ms / %8.2f ms" %
              (slow, statistics.median(beside), max(beside)))
        print("    the same, 2.5 s later                    %8.2f ms / %8.2f ms" %
              (statistics.median(later), max(later)))
        print("    slow connections the server closed (one client's cap, deadline): %d of %d" %
              (closed[0], slow))
        print("  memory with %d connections streaming never-ending heads of 64 MiB:" % streams)
        print("    VmRSS at rest %d KiB, peak while streaming %d KiB, after %d KiB; VmHWM %d KiB" %
              (rest[0], peak, after[0], after[1]))
        print("    a GET after them: %.2f ms" % answered[0])
    finally:
        server.send_signal(signal.SIGINT)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("sample")
    parser.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="korvane-serve-bench-") as work:
        run(arguments.binary, arguments.sample, arguments.smoke, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
