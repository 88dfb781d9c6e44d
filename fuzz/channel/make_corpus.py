#!/usr/bin/env python3
"""Writes the seed corpus of channel_fuzz: well-formed, split, scrambled
and malformed streams. Run from this folder; the output is committed."""
import os
import struct


def node(pointer, leaf, tid, payload, length=None, mem=None):
    n = len(payload)
    return struct.pack('<BBHHH', pointer, leaf, tid, n if length is None else length,
                       n if mem is None else mem) + payload


def package(flow, seq, body):
    return struct.pack('<HHI', len(body), flow, seq) + body


def data(flow, seq, leaves):
    return package(flow, seq, node(0, 0, 0x4000, b''.join(node(0, 1, 0x10, p) for p in leaves)))


def scramble(pkg):
    length, flow, seq = struct.unpack('<HHI', pkg[:8])
    c = (~((length + 1) & ~seq)) & 0xFFFFFFFF
    body = bytearray(pkg[8:])
    words = length // 4
    for i in range(words):
        w = struct.unpack_from('<I', body, 4 * i)[0] ^ c
        struct.pack_into('<I', body, 4 * i, w)
        c = w
    for i in range(words * 4, length):
        body[i] ^= c & 0xFF
    return struct.pack('<HHI', length, flow | 0x8000, seq) + bytes(body)


good = data(2, 1, [b'abc', b'x' * 12]) + data(2, 2, [b'y' * 40]) + data(3, 42, [])
seeds = {
    'coalesced': b'\x00' + good,
    'split': b'\x01' + good,
    'heartbeat_and_subscribe': b'\x00' + package(0, 0, b'') + package(1, 0, b'') + data(1, 1, [b'r'])
    + package(0, 0, b''),
    'scrambled': b'\x02' + scramble(data(2, 1, [b'abcde'])) + scramble(package(0, 0, b'')) + data(2, 2, [b'z']),
    'largest_body': b'\x00' + data(2, 1, [b'q' * 4080]),
    'gap': b'\x00' + data(2, 2, [b'a']),
    'unknown_flow': b'\x00' + data(9, 1, [b'a']),
    'bad_control': b'\x00' + package(0, 5, b''),
    'leaf_overrun': b'\x00' + package(2, 1, node(0, 0, 0x4000, node(0, 1, 0x10, b'x' * 12, 12, 13))),
    'pointer_leaf': b'\x00' + package(2, 1, node(0, 0, 0x4000, node(0x80, 1, 0x10, b'x' * 12))),
    'oversize': b'\x00' + struct.pack('<HHI', 4097, 2, 1) + b'\x00' * 64,
    'short_child': b'\x00' + package(2, 1, struct.pack('<BBHHH', 0, 0, 0x4000, 4, 4) + b'\x00' * 4),
}
os.makedirs('corpus', exist_ok=True)
for name, blob in seeds.items():
    with open(os.path.join('corpus', name), 'wb') as f:
        f.write(blob)
