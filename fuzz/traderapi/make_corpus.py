#!/usr/bin/env python3
"""Writes the seed corpus of traderapi_fuzz: one file per case, a
flow byte (0 dialog, 1 private, 2 public) and a package body, or 4 and a
name server's answer."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DICTIONARY = os.path.join(HERE, '..', '..', 'protocol', 'dictionary')
sys.path.insert(0, os.path.join(DICTIONARY, 'gen'))
import generate  # noqa: E402

RECORD, PACKAGE = generate.named_tids(os.path.join(DICTIONARY, 'records.json'),
                                      os.path.join(DICTIONARY, 'packages.json'))
OUT = os.path.join(HERE, 'corpus')


def node(tid, payload=b'', leaf=1):
    return struct.pack('<BBHHH', 0, leaf, tid, len(payload), len(payload)) + payload


def body(tid, leaves):
    inner = b''.join(node(t, p) for t, p in leaves)
    return node(tid, inner, leaf=0)


def info(error_id, text=b''):
    return (RECORD['QvexRspInfoField'], struct.pack('<i', error_id) + text.ljust(81, b'\0') + b'\0' * 3)


def order_trade(trade_id):
    record = bytearray(912)
    record[460:460 + len(trade_id)] = trade_id  # LastTradeID
    return (RECORD['QvexOrderTradeField'], bytes(record))


CASES = {
    'rsp_input_order': (0, body(PACKAGE['RspInputOrder'], [(RECORD['QvexInputOrderField'], b'A' * 584), info(0, b'ok')])),
    'rsp_input_order_short': (0, body(PACKAGE['RspInputOrder'], [(RECORD['QvexInputOrderField'], b'A' * 100), info(0)])),
    'rsp_error': (0, body(PACKAGE['RspError'], [(RECORD['QvexGwRspInfoField'], b'\1\0\0\0' + b'x' * 88)])),
    'rsp_error_short': (0, body(PACKAGE['RspError'], [(RECORD['QvexGwRspInfoField'], b'\1' * 8)])),
    'login_answer': (0, body(PACKAGE['RspUserLogin'], [(RECORD['QvexRspUserLoginField'], b'\0' * 516), info(0)])),
    'login_answer_no_info': (0, body(PACKAGE['RspUserLogin'], [(RECORD['QvexRspUserLoginField'], b'\0' * 516)])),
    'comm_flux': (0, body(PACKAGE['NtfCommFluxChanged'], [(RECORD['QvexNtfCommFluxChangedField'], struct.pack('<6i', 1, 2, 3, 4, 5, 2147483647))])),
    'password_echo': (0, body(PACKAGE['RspUserPasswordUpdate'], [(RECORD['QvexUserPasswordUpdateField'], b'p' * 104), info(0)])),
    'order_report': (1, body(PACKAGE['RtnOrderTrade'], [order_trade(b'')])),
    'order_report_trade': (1, body(PACKAGE['RtnOrderTrade'], [order_trade(b'T1')])),
    'order_report_unterminated': (1, body(PACKAGE['RtnOrderTrade'], [(RECORD['QvexOrderTradeField'], b'Z' * 912)])),
    'err_rtn_order': (1, body(PACKAGE['ErrRtnInputOrder'], [(RECORD['QvexInputOrderField'], b'\0' * 584), info(12448)])),
    'transfer_position_error': (1, body(PACKAGE['ErrRtnInputTransferPosition'], [(RECORD['QvexInputTransferPositionField'], b'\0' * 92), info(1)])),
    'notice': (1, body(PACKAGE['RtnTradingNotice'], [(RECORD['QvexTradingNoticeField'], b'n' * 608)])),
    'market_status_public': (2, body(PACKAGE['RtnMarketStatus'], [(RECORD['QvexMarketStatusField'], b'1O')])),
    'market_status_empty': (2, body(PACKAGE['RtnMarketStatus'], [])),
    'unknown_tid': (1, body(0x7777, [(1, b'abc')])),
    # Flow byte 4: a name server's answer (root payload, 8 bytes per front).
    'name_server_two_and_tail': (4, bytes([2, 0, 10, 1, 168, 192, 0x1f, 0x40]) +
                                 bytes([1, 0, 1, 0, 0, 127, 0x1f, 0x41]) + b'\xff' * 4),
    'name_server_port_zero': (4, bytes([2, 0, 1, 0, 0, 127, 0, 0])),
}

os.makedirs(OUT, exist_ok=True)
for name, (flow, data) in CASES.items():
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(bytes([flow]) + data)
