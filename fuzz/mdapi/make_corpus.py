#!/usr/bin/env python3
"""Writes the seed corpus of mdapi_fuzz: well-formed and broken package
bodies, datagrams of every length class and name-server answers."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DICTIONARY = os.path.join(HERE, '..', '..', 'protocol', 'dictionary')
sys.path.insert(0, os.path.join(DICTIONARY, 'gen'))
import generate  # noqa: E402

RECORD, PACKAGE = generate.named_tids(os.path.join(DICTIONARY, 'records.json'),
                                      os.path.join(DICTIONARY, 'packages.json'))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'corpus')
os.makedirs(out, exist_ok=True)


def node(tid, payload, leaf=1):
    return struct.pack('<BBHHH', 0, leaf, tid, len(payload), len(payload)) + payload


def package(tid, leaves):
    body = b''.join(node(t, p) for t, p in leaves)
    return struct.pack('<BBHHH', 0, 0, tid, len(body), len(body)) + body


def record(exchange=b'1', code=b'10000001', fill=1):
    r = bytearray(408)
    r[0:len(code)] = code
    r[31] = exchange[0]
    r[32:40] = b'20261214'
    r[41:46] = b'name1'
    for off in range(88, 376, 8):
        r[off:off + 8] = struct.pack('<d', fill + off / 1000.0)
    r[376:384] = b'09:30:00'
    r[388:392] = struct.pack('<i', 500)
    r[392] = ord('0')
    r[400:408] = struct.pack('<d', 0.5)
    return bytes(r)


def base(exchange=b'1', code=b'10000001'):
    b = bytearray(48)
    b[0] = exchange[0]
    b[1:1 + len(code)] = code
    b[32:40] = b'09:30:01'
    b[44:48] = struct.pack('<i', 7)
    return bytes(b)


seeds = {
    'pkg_whole': b'\0' + package(PACKAGE['RtnMarketData'], [(RECORD['QvexMarketDataField'], record())]),
    'pkg_base_parts': b'\0' + package(PACKAGE['RtnMarketData'], [(RECORD['QvexMarketDataBaseField'], base()), (RECORD['QvexMarketDataStaticField'], bytes(96)), (RECORD['QvexMarketDataLastMatchField'], bytes(112)),
                                               (RECORD['QvexMarketDataBestPriceField'], bytes(32)), (RECORD['QvexMarketDataBid23Field'], bytes(32)), (RECORD['QvexMarketDataAsk23Field'], bytes(32)),
                                               (RECORD['QvexMarketDataBid45Field'], bytes(32)), (RECORD['QvexMarketDataAsk45Field'], bytes(32)), (RECORD['QvexMarketDataBestPriceField'], b'\1' * 32)]),
    'pkg_short_leaf': b'\0' + package(PACKAGE['RtnMarketData'], [(RECORD['QvexMarketDataField'], record()[:100])]),
    'pkg_parts_only': b'\0' + package(PACKAGE['RtnMarketData'], [(RECORD['QvexMarketDataBestPriceField'], bytes(32))]),
    'pkg_unterminated': b'\0' + package(PACKAGE['RtnMarketData'], [(RECORD['QvexMarketDataField'], b'A' * 408)]),
    'pkg_login': b'\0' + package(PACKAGE['RspUserLogin'], [(RECORD['QvexRspUserLoginField'], bytes(516)), (RECORD['QvexRspInfoField'], struct.pack('<i', 0) + b'ok'.ljust(84, b'\0'))]),
    'pkg_login_short': b'\0' + package(PACKAGE['RspUserLogin'], [(RECORD['QvexRspUserLoginField'], bytes(10)), (RECORD['QvexRspInfoField'], bytes(88))]),
    'pkg_logout': b'\0' + package(PACKAGE['RspUserLogout'], [(RECORD['QvexUserLogoutField'], bytes(20)), (RECORD['QvexRspInfoField'], bytes(88))]),
    'pkg_sub': b'\0' + package(PACKAGE['RspSubMarketData'], [(RECORD['QvexSpecificSecurityField'], b'1' + b'10000001'.ljust(31, b'\0')), (RECORD['QvexRspInfoField'], bytes(88))]),
    'pkg_unsub_one_leaf': b'\0' + package(PACKAGE['RspUnSubMarketData'], [(RECORD['QvexSpecificSecurityField'], bytes(32))]),
    'dg_410': b'\1' + struct.pack('<H', RECORD['QvexMarketDataField']) + record(),
    'dg_409': b'\1' + struct.pack('<H', RECORD['QvexMarketDataField']) + record()[:407],
    'dg_500': b'\1' + struct.pack('<H', RECORD['QvexMarketDataField']) + record(b'2', b'90000001') + b'x' * 90,
    'dg_other_tid': b'\1' + struct.pack('<H', RECORD['QvexMarketDataField'] + 1) + record(),
    'dg_one': b'\1' + b'\x52',
    'dg_big': b'\1' + struct.pack('<H', RECORD['QvexMarketDataField']) + record(b'3') + b'y' * 4600,
    'ns_one': b'\2' + bytes([1, 0, 1, 0, 0, 127, 0x1f, 0x90]),
    'ns_three': b'\2' + bytes([0, 0]) + bytes([4, 3, 2, 10, 0, 80]) * 3,
    'ns_short': b'\2' + bytes([2, 0, 1, 0, 0]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
