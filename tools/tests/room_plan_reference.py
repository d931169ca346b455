#!/usr/bin/python3
"""The room timing plan search written plainly, loop for loop, as the outside reference of
tools/room_plan_search.cpp: the weights, the cost, every ahead combination with its local search
over delays, both tie rules and the planner task's second search without a radius.

Reads a JSON list of jobs (the planner's log form, room_plan_search.hpp's job_json) from the file
named by its argument (standard input without one) and writes a JSON list of {"delay", "ahead", "cost"} (cost null when no plan is possible).
"""
import json
import math
import sys

INF = math.inf
MAX_DELAY = 20
MAX_AHEAD = 12


def active(job):
    return [i for i in range(min(job["seats"], 4)) if job["present"][i]]


def weights(job):
    t = job["trip"]
    w = [0.0] * 4
    seats = active(job)
    for i in seats:
        v = sorted((t[i][j] + t[j][i]) / 2 for j in seats if j != i)
        m = 0.0
        if v:
            n = len(v)
            m = v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
            if not m > 0:
                m = 0.0
        w[i] = 1 / (m + 1)
    return w


def cost(job, w, D, O, prev):
    t, jit, room = job["trip"], job["jitter"], job["room"]
    seats = active(job)
    c = 0.0
    for i in seats:
        c += float(D[i]) * w[i]
        if prev is not None:
            c += 0.02 * float(abs(O[i] - prev[1][i]) + abs(D[i] - prev[0][i]))
        limit = 1e-9 if room[i] < 1 else 12.000000001
        L = 0.0
        for j in seats:
            if j == i:
                continue
            g = float(O[i]) + t[j][i] - float(O[j]) - float(D[j])
            if jit[j][i] + g > limit:
                return INF
            L = max(L, g)
        c += w[i] * 0.3 * L
        if L > float(room[i]):
            c += w[i] * 1.2 * (L - float(room[i]))
    return c


def search(job, prev, max_change):
    t, jit, room, floor = job["trip"], job["jitter"], job["room"], job["floor"]
    w = weights(job)
    seats = active(job)
    best = ([0] * 4, [0] * 4, INF)
    if not seats:
        return best
    best_spread = 0
    k = len(seats)
    for c in range(25 ** (k - 1)):
        O = [0] * 4
        for n in range(1, k):
            O[seats[n]] = (c // 25 ** (n - 1)) % 25 - 12
        if prev is not None and max_change >= 1:
            if any(abs(prev[1][seats[0]] + O[s] - prev[1][s]) > max_change for s in seats[1:]):
                continue
        D = [0] * 4
        dropped = False
        for h in seats:
            d = floor[h]
            for x in seats:
                if x != h:
                    d = max(d, math.ceil(t[h][x] + jit[h][x] + O[x] - O[h] - (12 if room[x] >= 1 else 0) - 1e-9))
            D[h] = d
            if d >= 21:
                dropped = True
        if dropped:
            continue
        for _ in range(4):
            changed = False
            for h in seats:
                here = cost(job, w, D, O, prev)
                keep = D[h]
                for d in range(floor[h], MAX_DELAY + 1):
                    if d == keep:
                        continue
                    trial = list(D)
                    trial[h] = d
                    tc = cost(job, w, trial, O, prev)
                    if tc < here - 1e-12:
                        here = tc
                        D[h] = d
                if D[h] != keep:
                    changed = True
            if not changed:
                break
        cc = cost(job, w, D, O, prev)
        if not math.isfinite(cc):
            continue
        spread = sum(abs(O[s]) for s in seats)
        if cc < best[2] - 1e-9 or (abs(cc - best[2]) <= 1e-9 and spread < best_spread):
            best = (list(D), list(O), cc)
            best_spread = spread
    if math.isfinite(best[2]):
        best = (best[0], best[1], cost(job, w, best[0], best[1], None))
    return best


def plan_job(job):
    plan = job.get("plan")
    if plan is None:
        return search(job, None, 0)
    prev = (plan["delay"], plan["ahead"])
    if job["radius"] >= 1:
        r = search(job, prev, job["radius"])
        if math.isfinite(r[2]):
            return r
    return search(job, prev, 0)


def main():
    out = []
    src = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    for job in json.load(src):
        D, O, c = plan_job(job)
        out.append({"delay": D, "ahead": O, "cost": c if math.isfinite(c) else None})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
