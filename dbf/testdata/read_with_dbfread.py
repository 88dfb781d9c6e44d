#!/usr/bin/python3
"""Prints every value python3-dbfread reads from a table, one per line:
record (from 1, in file order), deleted (0/1), field name, kind, value.
Kinds: text (hex of the GBK bytes, as dbfread trims them), num (%.17g),
bool (0/1), date and datetime (ISO), decimal, none.

    /usr/bin/python3 read_with_dbfread.py table.dbf
"""
import datetime
import decimal
import sys

import dbfread


def cell(value):
    if value is None:
        return 'none', ''
    if isinstance(value, bool):
        return 'bool', '1' if value else '0'
    if isinstance(value, (int, float)):
        return 'num', '%.17g' % value
    if isinstance(value, decimal.Decimal):
        return 'decimal', str(value)
    if isinstance(value, datetime.datetime):
        return 'datetime', value.isoformat()
    if isinstance(value, datetime.date):
        return 'date', value.isoformat()
    if isinstance(value, str):
        return 'text', value.encode('gbk').hex()
    return 'other', repr(value)


# dbfread looks for a memo file whenever a B field exists, even where B is a
# Visual FoxPro double; these tables have no memo.
table = dbfread.DBF(sys.argv[1], encoding='gbk', char_decode_errors='strict', load=True,
                    ignore_missing_memofile=True)
rows = [(r, 0) for r in table.records] + [(r, 1) for r in table.deleted]
# dbfread keeps live and deleted records apart; the file order is restored by
# the RECNO that the test writes into every table.
rows.sort(key=lambda row: row[0]['RECNO'])
for record, deleted in rows:
    for name, value in record.items():
        kind, text = cell(value)
        print('%d\t%d\t%s\t%s\t%s' % (record['RECNO'], deleted, name, kind, text))
