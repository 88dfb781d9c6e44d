#!/usr/bin/python3
"""Writes the .dbf fixtures of the qjDBF tests with tools of other authors, and
beside each table a .expected file of the values CDbfFile must read from it.

Tables: python3-dbf (dBASE III and Visual FoxPro) and shapelib's dbfcreate /
dbfadd. Run with Debian's /usr/bin/python3 from this folder:
    /usr/bin/python3 make_fixtures.py [output folder]

.expected lines, tab-separated: record, deletion flag (hex), field name, kind,
value. Kinds: text (hex of the field's bytes, blanks included), real (%.17g),
int, bool (0/1), cy (ten-thousandths), date (OLE date, %.17g).
"""
import datetime
import decimal
import os
import subprocess
import sys

import dbf

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
OLE_EPOCH = datetime.datetime(1899, 12, 30)


def text(value, width, codepage='ascii'):
    raw = (value or '').encode(codepage)
    return raw.ljust(width, b' ').hex()


def real(value):
    return '%.17g' % float(value or 0)


def ole(value):
    if value is None:
        return '%.17g' % (-2415019.0)   # zero day and time
    return '%.17g' % ((value - OLE_EPOCH).total_seconds() / 86400.0)


def write_expected(path, rows):
    with open(path, 'w') as out:
        for row in rows:
            out.write('\t'.join(str(c) for c in row) + '\n')


def dbase3():
    path = os.path.join(OUT, 'db3_types.dbf')
    structure = 'NAME C(10); QTY N(8,2); RATIO F(10,4); OK L; DAY D'
    records = [
        ('AB', 12.5, 0.25, True, datetime.date(2024, 1, 2)),
        ('\u6caaA', -3, 1234.5678, False, datetime.date(1999, 12, 31)),
        ('deleted', 7, 0, True, None),
        (None, None, None, None, None),
    ]
    table = dbf.Table(path, structure, dbf_type='db3', codepage='cp936')
    table.open(dbf.READ_WRITE)
    for r in records:
        table.append(r)
    dbf.delete(table[2])
    table.close()
    rows = []
    for n, (name, qty, ratio, ok, day) in enumerate(records, 1):
        flag = '2a' if n == 3 else '20'
        rows += [
            (n, flag, 'NAME', 'text', text(name, 10, 'gbk')),
            (n, flag, 'QTY', 'real', real(qty)),
            (n, flag, 'RATIO', 'real', real(ratio)),
            (n, flag, 'OK', 'bool', 1 if ok else 0),
            (n, flag, 'DAY', 'text', text(day.strftime('%Y%m%d') if day else '', 8)),
        ]
    write_expected(path[:-4] + '.expected', rows)


def foxpro():
    path = os.path.join(OUT, 'vfp_types.dbf')
    structure = ('NAME C(12); QTY N(9,3); RATIO F(12,5); OK L; DAY D; CNT I; DBL B; '
            'MONEY Y; STAMP T')
    records = [
        ('first', 1.5, -0.125, True, datetime.date(2024, 2, 29), 42, 1.5,
         decimal.Decimal('12.3456'), datetime.datetime(2024, 1, 2, 12, 0, 0)),
        ('second', -99.999, 3.25, False, datetime.date(2000, 1, 1), -7, -2.75e10,
         decimal.Decimal('-0.5'), datetime.datetime(1999, 12, 31, 23, 59, 59)),
    ]
    table = dbf.Table(path, structure, dbf_type='vfp')
    table.open(dbf.READ_WRITE)
    for r in records:
        table.append(r)
    table.close()
    rows = []
    for n, (name, qty, ratio, ok, day, cnt, dbl, money, stamp) in enumerate(records, 1):
        rows += [
            (n, '20', 'NAME', 'text', text(name, 12)),
            (n, '20', 'QTY', 'real', real(qty)),
            (n, '20', 'RATIO', 'real', real(ratio)),
            (n, '20', 'OK', 'bool', 1 if ok else 0),
            (n, '20', 'DAY', 'text', text(day.strftime('%Y%m%d'), 8)),
            (n, '20', 'CNT', 'int', cnt),
            (n, '20', 'DBL', 'real', real(dbl)),
            (n, '20', 'MONEY', 'cy', int(money * 10000)),
            (n, '20', 'STAMP', 'date', ole(stamp)),
        ]
    write_expected(path[:-4] + '.expected', rows)


def shapelib():
    path = os.path.join(OUT, 'shp_table.dbf')
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(['dbfcreate', path, '-s', 'CODE', '8', '-n', 'PRICE', '10', '3', '-n', 'LOTS', '6', '0'],
                   check=True)
    records = [('10000001', 0.125, 10), ('SH600000', 123.456, -5)]
    for code, price, lots in records:
        subprocess.run(['dbfadd', path, code, str(price), str(lots)], check=True)
    rows = []
    for n, (code, price, lots) in enumerate(records, 1):
        rows += [
            (n, '20', 'CODE', 'text', text(code, 8)),
            (n, '20', 'PRICE', 'real', real(price)),
            (n, '20', 'LOTS', 'real', real(lots)),
        ]
    write_expected(path[:-4] + '.expected', rows)


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    dbase3()
    foxpro()
    shapelib()
