#!/usr/bin/env python3
"""A client of a gateway that runs as a process of its own, as another program would.

    outside_client.py PORT RESULT_FILE HEX_MESSAGE...

Connects to 127.0.0.1:PORT, sends each message (given as hexadecimal bytes, sent as they are)
and waits up to 5 s for one zero-terminated answer after each. The result file gets one line
per message: "answer TEXT", "closed" (the gateway closed the connection) or "silent" (no
answer in time), and "done" at the end; it appears whole, so a test can wait for it.
"""
import os
import socket
import sys


def receive_answer(sock):
    data = b""
    sock.settimeout(5.0)
    try:
        while not data.endswith(b"\0"):
            chunk = sock.recv(65536)
            if not chunk:
                return "closed"
            data += chunk
    except socket.timeout:
        return "silent"
    except OSError:
        return "closed"
    return "answer " + data[:-1].decode("latin-1")


def main(argv):
    port, result_file, messages = int(argv[1]), argv[2], argv[3:]
    lines = []
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=5.0)
    except OSError as error:
        lines.append(f"refused {error}")
        messages = []
        sock = None
    for message in messages:
        try:
            sock.sendall(bytes.fromhex(message))
        except OSError:
            lines.append("closed")
            break
        outcome = receive_answer(sock)
        lines.append(outcome)
        if outcome == "closed":
            break
    if sock is not None:
        sock.close()
    lines.append("done")
    temporary = result_file + ".tmp"
    with open(temporary, "w") as file:
        file.write("\n".join(lines) + "\n")
    os.replace(temporary, result_file)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
