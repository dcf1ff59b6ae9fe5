#!/usr/bin/env python3
"""Sends crafted datagrams to a transport, as a peer written apart from it.

Usage: send_datagrams.py HOST PORT SPEC_JSON
SPEC_JSON is a list of datagrams, each either {"raw": hex} or a frame
{"id", "send", "ack", "ch", "payload": hex, "key": hex}; "sock" (default 0)
picks the sending socket, so several source ports can be used, and "port"
binds a socket to a given source port. The frame
header is checksummed with zlib's Adler-32 and encrypted as one AES block
by the cryptography package. Prints the source port of every socket used,
as a JSON list indexed like "sock".
"""
import json
import socket
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def frame(spec):
    payload = bytes.fromhex(spec.get("payload", ""))
    head = struct.pack("<IIIB", spec["id"], spec["send"], spec["ack"], spec["ch"])
    check = zlib.adler32(head + payload) & 0xFFFFFF
    head += check.to_bytes(3, "little")
    enc = Cipher(algorithms.AES(bytes.fromhex(spec["key"])), modes.ECB()).encryptor()
    return enc.update(head) + enc.finalize() + payload


def main():
    host, port, specs = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    socks = {}
    for spec in specs:
        index = spec.get("sock", 0)
        if index not in socks:
            s = socket.socket(family, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((host, spec.get("port", 0)))
            socks[index] = s
        data = bytes.fromhex(spec["raw"]) if "raw" in spec else frame(spec)
        socks[index].sendto(data, (host, port))
    ports = [socks[i].getsockname()[1] if i in socks else 0 for i in range(max(socks) + 1)]
    print(json.dumps(ports))


main()
