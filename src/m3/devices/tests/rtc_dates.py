#!/usr/bin/env python3
"""Writes the clock test's table of dates, computed by Python's datetime.

Each line: seconds since 1970-01-01 00:00:00, year, month, day, hour, minute, second, weekday
(0 = Sunday) and the seconds after the clock's 30-second adjust (to the nearest minute).
"""
import datetime
import random
import sys

EPOCH = datetime.datetime(1970, 1, 1)
FIRST = datetime.datetime(1, 1, 1)
LAST = datetime.datetime(9999, 12, 31, 23, 59, 59)


def line(dt):
    seconds = int((dt - EPOCH).total_seconds())
    adjusted = dt.replace(second=0) + datetime.timedelta(minutes=1 if dt.second >= 30 else 0)
    return "%d %d %d %d %d %d %d %d %d" % (
        seconds, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
        dt.isoweekday() % 7, int((adjusted - EPOCH).total_seconds()))


def main():
    rng = random.Random(1234)
    dates = []
    # Around the leap days of ordinary, century and 400-year leap years.
    for year in (4, 100, 1600, 1899, 1900, 1969, 1970, 1996, 2000, 2024, 2025, 2100, 2400, 9996):
        for month, day in ((2, 28), (3, 1), (12, 31), (1, 1)):
            base = datetime.datetime(year, month, day)
            for delta in (-1, 0, 1, 29, 30, 59, 86399):
                dt = base + datetime.timedelta(seconds=delta)
                if FIRST <= dt <= LAST:
                    dates.append(dt)
        if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
            dates.append(datetime.datetime(year, 2, 29, 23, 59, 59))
    span = int((LAST - FIRST).total_seconds())
    for _ in range(3000):
        dates.append(FIRST + datetime.timedelta(seconds=rng.randrange(span)))
    near = int((datetime.datetime(2100, 1, 1) - datetime.datetime(1900, 1, 1)).total_seconds())
    for _ in range(2000):
        dates.append(datetime.datetime(1900, 1, 1) + datetime.timedelta(seconds=rng.randrange(near)))
    with open(sys.argv[1], "w") as out:
        for dt in dates:
            out.write(line(dt) + "\n")


main()
