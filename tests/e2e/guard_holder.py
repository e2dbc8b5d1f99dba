"""Plays a running copy that a test controls: holds the lock, listens, records what it is sent.

    guard_holder.py --lock PATH --socket PATH --record FILE [--user UID] [--answer WORD]

It takes the lock first; with --user it then drops to that user, so the socket is that user's
(listening in a place the user may write to). It prints "ready" once it listens. Each hand-over's text is appended to
FILE as one JSON line, then the connection gets WORD: "handled" (1), "refused" (2) or
"nothing" (it is closed unanswered).
"""

import argparse
import fcntl
import json
import os
import socket
import struct
import sys

ANSWERS = {"handled": b"\x01", "refused": b"\x02", "nothing": b""}


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lock", required=True)
    parser.add_argument("--socket", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--user", type=int)
    parser.add_argument("--answer", choices=ANSWERS, default="handled")
    args = parser.parse_args()
    lock = os.open(args.lock, os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    if args.user is not None:
        os.setgroups([])
        os.setgid(args.user)
        os.setuid(args.user)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.socket)
    listener.listen(8)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(10)
            header = read_exactly(conn, 8)
            if header is None:
                continue
            tag, length = struct.unpack("<II", header)
            text = read_exactly(conn, length) or b""
            with open(args.record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"tag": tag, "text": text.decode("utf-8", "replace")}) + "\n")
            conn.sendall(ANSWERS[args.answer])


if __name__ == "__main__":
    sys.exit(main())
