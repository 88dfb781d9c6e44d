#!/usr/bin/python3
"""Reads every field of every record with python3-dbfread and prints the
wall-clock and CPU seconds the scan took (interpreter start not counted) and
the number of values read.

    /usr/bin/python3 read_with_dbfread_timed.py table.dbf
"""
import sys
import time

import dbfread

start = time.perf_counter()
start_cpu = time.process_time()
count = 0
for record in dbfread.DBF(sys.argv[1], encoding='gbk', ignore_missing_memofile=True):
    for value in record.values():
        count += 1
print('%.6f %.6f %d' % (time.perf_counter() - start, time.process_time() - start_cpu, count))
