#!/usr/bin/env python3
"""The programs of bench_programs in lua5.4 and python3, where installed, beside the engine.

Each side runs pinned to one core (taskset, when present), in alternating rounds; each
program times itself in CPU time and the medians per unit (iteration, call, insert,
append) are printed with the engine's ratio to each interpreter.

  bench/compare_interpreters.py [--engine build/bench_programs] [--rounds 5] [--core 3]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

# name: (units per run, python program, lua program). Each prints its CPU seconds per run.
PROGRAMS = {
    "sum": (1e6, """
import time
def main():
    s = 0
    for i in range(1, 1000001):
        s = s + i
    return s
t = time.process_time(); r = main(); t = time.process_time() - t
assert r == 500000500000
print(t)
""", """
local function main()
  local s = 0
  for i = 1, 1000000 do s = s + i end
  return s
end
local t = os.clock(); local r = main(); t = os.clock() - t
assert(r == 500000500000)
print(t)
"""),
    "fib": (242785, """
import time
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
t = time.process_time(); r = fib(25); t = time.process_time() - t
assert r == 75025
print(t)
""", """
function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local t = os.clock(); local r = fib(25); t = os.clock() - t
assert(r == 75025)
print(t)
"""),
    "dict": (1e5, """
import time
def main():
    d = {}
    for i in range(1, 100001):
        d[i] = i
    return d[100000]
t = time.process_time(); r = main(); t = time.process_time() - t
assert r == 100000
print(t)
""", """
local function main()
  local d = {}
  for i = 1, 100000 do d[i] = i end
  return d[100000]
end
local t = os.clock(); local r = main(); t = os.clock() - t
assert(r == 100000)
print(t)
"""),
    "append": (2e4, """
import time
def main():
    s = ""
    for i in range(1, 20001):
        s = s + "abcdefgh"
    return len(s)
t = time.process_time(); r = main(); t = time.process_time() - t
assert r == 160000
print(t)
""", """
local function main()
  local s = ""
  for i = 1, 20000 do s = s .. "abcdefgh" end
  return #s
end
local t = os.clock(); local r = main(); t = os.clock() - t
assert(r == 160000)
print(t)
"""),
}
ENGINE_NAMES = {"sum": "BM_ProgramSum", "fib": "BM_ProgramFib", "dict": "BM_ProgramDict",
                "append": "BM_ProgramAppend"}


def pinned(core, command):
    return (["taskset", "-c", str(core)] if shutil.which("taskset") else []) + command


def interpreter_seconds(core, binary, flag, text):
    out = subprocess.run(pinned(core, [binary, flag, text]), check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def engine_seconds(core, engine):
    """CPU seconds per run of each program, one pass of the engine's benchmark."""
    out = subprocess.run(pinned(core, [engine, "--benchmark_format=json", "--benchmark_min_time=0.5"]),
                         check=True, capture_output=True, text=True).stdout
    found = {}
    for run in json.loads(out)["benchmarks"]:
        if "error_occurred" in run and run["error_occurred"]:
            sys.exit(f"{run['name']}: {run.get('error_message')}")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
        found[run["name"]] = run["cpu_time"] * scale
    return {name: found[bm] for name, bm in ENGINE_NAMES.items()}


def fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", default="build/bench_programs")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", type=int, default=3)
    args = parser.parse_args()

    sides = []
    if os.access(args.engine, os.X_OK):
        sides.append("engine")
    else:
        print(f"no engine benchmark at {args.engine}", file=sys.stderr)
    for name in ("lua5.4", "python3"):
        if shutil.which(name):
            sides.append(name)
        else:
            print(f"{name} is not installed: its column is left out", file=sys.stderr)

    samples = {side: {p: [] for p in PROGRAMS} for side in sides}
    for _ in range(args.rounds):
        for side in sides:
            if side == "engine":
                for p, s in engine_seconds(args.core, args.engine).items():
                    samples[side][p].append(s)
                continue
            for p, (_, python, lua) in PROGRAMS.items():
                text, flag = (lua, "-e") if side == "lua5.4" else (python, "-c")
                samples[side][p].append(interpreter_seconds(args.core, side, flag, text))

    head = ["program"] + [f"{side} per unit" for side in sides]
    if "engine" in sides:
        head += [f"engine / {side}" for side in sides if side != "engine"]
    print(" | ".join(head))
    for p, (units, _, _) in PROGRAMS.items():
        per = {side: statistics.median(samples[side][p]) / units for side in sides}
        row = [p] + [fmt(per[side]) for side in sides]
        if "engine" in sides:
            row += [f"{per['engine'] / per[side]:.2f}x" for side in sides if side != "engine"]
        print(" | ".join(row))


if __name__ == "__main__":
    main()
