#!/usr/bin/python3
"""`korvane serve` under slow and hostile clients on this machine.

Starts `korvane serve` over a copy of the sample printer, opens a session as the page does, and
measures, side by side in one run, the time of a session's GET /api/printers (a new connection
each) and the server's peak memory (VmRSS sampled every 10 ms):
  - alone;
  - while 200 slow connections are open, each trickling its head a byte a second;
  - while 200 connections without a session from 4 addresses (127.0.0.1 to 127.0.0.4) each send
    the token's exchange a body a byte at a time (a closed one is opened again at once);
  - during a reconnect storm: connections that send nothing, opened as fast as they can be, the
    oldest closed beyond 128;
and the memory while 20 connections each stream a head of 64 MiB of header lines that never ends.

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


def slow_bodies(port, host, count, stop):
    """`count` connections from 4 addresses, each sending the token's exchange a declared body of
    400 bytes a byte every 250 ms until `stop`; one that the server closes is opened again.
    Returns the thread and the number of reopened connections."""
    head = ("POST /api/session HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n"
            "Content-Type: application/json\r\nContent-Length: 400\r\n\r\n" % (host, host)).encode()

    def opened(index):
        connection = socket.socket()
        connection.bind(("127.0.0.%d" % (1 + index % 4), 0))
        connection.connect(("127.0.0.1", port))
        connection.sendall(head)
        return connection

    connections = [opened(i) for i in range(count)]
    reopened = [0]

    def trickle():
        while not stop.wait(0.25):
            for i, connection in enumerate(connections):
                try:
                    connection.sendall(b"a")
                except OSError:
                    connection.close()
                    connections[i] = opened(i)
                    reopened[0] += 1
        for connection in connections:
            connection.close()

    thread = threading.Thread(target=trickle)
    thread.start()
    return thread, reopened


def reconnect_storm(port, stop):
    """Connections that send nothing, opened as fast as they can be, the oldest closed beyond
    128, until `stop`; returns the thread and the number opened."""
    opened = [0]

    def storm():
        connections = []
        while not stop.is_set():
            try:
                connections.append(socket.create_connection(("127.0.0.1", port)))
                opened[0] += 1
            except OSError:
                pass
            if len(connections) > 128:
                connections.pop(0).close()
        for connection in connections:
            connection.close()

    thread = threading.Thread(target=storm)
    thread.start()
    return thread, opened


def timed_beside(port, host, session, samples, pid, start, settle=0.5):
    """The GETs' times while what `start(stop)` begins runs (from `settle` seconds after its
    start), and the peak VmRSS meanwhile."""
    stop = threading.Event()
    thread, count = start(stop)
    peak = [memory(pid)[0]]
    sampling = threading.Event()

    def sample():
        while not sampling.wait(0.01):
            peak[0] = max(peak[0], memory(pid)[0])

    sampler = threading.Thread(target=sample)
    sampler.start()
    time.sleep(settle)
    times = timed_gets(port, host, session, samples)
    stop.set()
    thread.join()
    sampling.set()
    sampler.join()
    return times, peak[0], count[0]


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


def run(binary, sample, smoke, work):  # pylint: disable=too-many-locals,too-many-statements
    store = os.path.join(work, "printers")
    os.makedirs(store)
    shutil.copy(sample, store)
    addresses = os.path.join(work, "addresses")
    server = subprocess.Popen([binary, "--store", store, "serve", "--port", "0",
                               "--address-file", addresses], stdout=subprocess.PIPE, text=True)
    try:
        server.stdout.readline()
        with open(addresses, encoding="ascii") as file:
            address = re.search(r"http://(127\.0\.0\.1:(\d+))/#token=([0-9a-f]{64})",
                                file.readline())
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
        rest = memory(server.pid)
        alone = timed_gets(port, host, session, samples)
        heads, heads_peak, heads_closed = timed_beside(
            port, host, session, samples, server.pid,
            lambda stop: slow_connections(port, slow, stop))
        bodies, bodies_peak, reopened = timed_beside(
            port, host, session, samples, server.pid,
            lambda stop: slow_bodies(port, host, slow, stop), settle=0.5 if smoke else 2.5)
        storm, storm_peak, stormed = timed_beside(
            port, host, session, samples, server.pid, lambda stop: reconnect_storm(port, stop))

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
        print("  a session's GET /api/printers, new connection each, median / max of %d, and the "
              "server's peak VmRSS meanwhile (at rest %d KiB):" % (samples, rest[0]))
        rows = [("alone", alone, rest[0], ""),
                ("beside %d slow heads" % slow, heads, heads_peak,
                 "%d closed to make room" % heads_closed),
                ("beside %d slow bodies, 4 addresses" % slow, bodies, bodies_peak,
                 "%d closed (deadline, room) and opened again" % reopened),
                ("beside a reconnect storm", storm, storm_peak, "%d connections opened" % stormed)]
        for name, times, top, note in rows:
            print("    %-36s %8.2f ms / %8.2f ms  %7d KiB  %s" %
                  (name, statistics.median(times), max(times), top, note))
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
