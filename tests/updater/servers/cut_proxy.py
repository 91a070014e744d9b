#!/usr/bin/env python3
"""TCP proxies that drop connections in the middle of an answer, for the update engine's tests.

  cut_proxy.py LISTEN:TARGET:CONTROL [LISTEN:TARGET:CONTROL ...]

Each proxy forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET. A test arms it through its
control port with one line:
  "cut BYTES TIMES"  the next TIMES connections whose answer grows past BYTES bytes are
                     reset (RST) right after BYTES bytes of the answer went through
  "rate BYTES"       pass answers at about BYTES bytes per second, in slices every 20 ms
  "pass"             forward everything at full speed
The answer is "ok". Answers smaller than BYTES are never cut, so the small requests of a
run (lists, differences) pass while the large transfer is cut.
"""

import select
import socket
import struct
import sys
import threading
import time


class Proxy:
    def __init__(self, listen, target, control):
        self.listen, self.target, self.control = listen, target, control
        self.lock = threading.Lock()
        self.cut_bytes = 0
        self.cut_times = 0
        self.rate = 0

    def arm(self, line):
        words = line.split()
        with self.lock:
            if words[:1] == ["cut"] and len(words) == 3:
                self.cut_bytes, self.cut_times = int(words[1]), int(words[2])
            elif words[:1] == ["rate"] and len(words) == 2:
                self.rate = int(words[1])
            elif words[:1] == ["pass"]:
                self.cut_bytes, self.cut_times, self.rate = 0, 0, 0
            else:
                return b"error\n"
        return b"ok\n"

    def take_cut(self):
        """The byte count after which this connection's answer is cut, or None."""
        with self.lock:
            if self.cut_times <= 0 or self.cut_bytes <= 0:
                return None
            return self.cut_bytes

    def used_cut(self):
        with self.lock:
            self.cut_times -= 1

    def serve_control(self):
        server = listener(self.control)
        while True:
            conn, _ = server.accept()
            with conn:
                line = conn.makefile("rb").readline().decode("ascii", "replace")
                conn.sendall(self.arm(line))

    def serve(self):
        server = listener(self.listen)
        while True:
            client, _ = server.accept()
            threading.Thread(target=self.relay, args=(client,), daemon=True).start()

    def relay(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target))
        except OSError:
            reset(client)
            return
        limit = self.take_cut()
        sent = 0
        open_ends = {client: upstream, upstream: client}
        try:
            while open_ends:
                readable, _, _ = select.select(list(open_ends), [], [])
                for source in readable:
                    data = source.recv(65536)
                    destination = open_ends[source]
                    if not data:
                        destination.shutdown(socket.SHUT_WR)
                        del open_ends[source]
                        continue
                    if source is upstream and limit is not None and sent + len(data) > limit:
                        client.sendall(data[:limit - sent])
                        self.used_cut()
                        reset(client)
                        reset(upstream)
                        return
                    if source is upstream:
                        self.send_paced(client, data)
                        sent += len(data)
                    else:
                        destination.sendall(data)
        except OSError:
            pass
        close_quietly(client)
        close_quietly(upstream)


    def send_paced(self, client, data):
        with self.lock:
            rate = self.rate
        if rate <= 0:
            client.sendall(data)
            return
        piece = max(1, rate // 50)
        for at in range(0, len(data), piece):
            client.sendall(data[at:at + piece])
            time.sleep(0.02)


def listener(port):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(64)
    return server


def reset(sock):
    """Closes with RST, as a dropped connection looks to the peer."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    close_quietly(sock)


def close_quietly(sock):
    try:
        sock.close()
    except OSError:
        pass


def main():
    proxies = []
    for ports in sys.argv[1:]:
        listen, target, control = (int(x) for x in ports.split(":"))
        proxies.append(Proxy(listen, target, control))
    for proxy in proxies:
        threading.Thread(target=proxy.serve_control, daemon=True).start()
        threading.Thread(target=proxy.serve, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()
