#!/usr/bin/env python3
# dns_responder.py ADDRESS NAME IPV4 READY_FILE
# A DNS server on ADDRESS:53 (UDP) that knows one name: A queries for NAME
# are answered with IPV4, other types of it with no records, every other
# name with NXDOMAIN. Touches READY_FILE once it listens; runs until killed.
import socket
import struct
import sys

address, name, ipv4, ready = sys.argv[1:5]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, 53))
open(ready, "w").close()


def question_end(packet):
    """Offset past the first question's name, type and class, or None."""
    i = 12
    while i < len(packet):
        n = packet[i]
        if n == 0:
            return i + 5 if i + 5 <= len(packet) else None
        if n & 0xC0:
            return None
        i += n + 1
    return None


def qname(packet):
    labels, i = [], 12
    while packet[i] != 0:
        labels.append(packet[i + 1 : i + 1 + packet[i]].decode("ascii", "replace"))
        i += packet[i] + 1
    return ".".join(labels).lower()


while True:
    packet, peer = sock.recvfrom(512)
    end = question_end(packet) if len(packet) > 12 else None
    if end is None:
        continue
    qid = packet[:2]
    qtype = struct.unpack("!H", packet[end - 4 : end - 2])[0]
    asked = qname(packet)
    print(asked, file=sys.stderr, flush=True)
    known = asked == name.lower()
    answers = b""
    if known and qtype == 1:
        answers = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(ipv4)
    rcode = 0 if known else 3
    flags = 0x8180 | rcode  # a response, recursion desired and available
    header = qid + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0)
    sock.sendto(header + packet[12:end] + answers, peer)
