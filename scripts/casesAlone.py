#!/usr/bin/env python3
"""Runs the cases of failed GoogleTest programs each in a process of its own.

Usage (from a build folder, after ctest): casesAlone.py TEST...

Each test program runs as one ctest test, its cases in one process. For every TEST named (a
ctest test that failed alone too), the program runs again without sharding, leaving out each
case that failed or ended the process, until the rest pass; then every case left out runs
alone, in the test's folder and environment. Exit status 0 when every one of them passes
alone (the cases are named: they need a process of their own, or leave state behind that the
next case trips on), 1 otherwise or when a test is no GoogleTest program.
"""
import json
import os
import re
import subprocess
import sys

RUN = re.compile(r"^\[ RUN      \] (\S+)", re.M)
ENDED = re.compile(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+) \(", re.M)
FAILED = re.compile(r"^\[  FAILED  \] (\S+) \(", re.M)


def tests_by_name():
    out = subprocess.run(["ctest", "--show-only=json-v1"], capture_output=True, text=True, check=True).stdout
    return {t["name"]: t for t in json.loads(out)["tests"]}


def prop(test, name, default=None):
    for p in test.get("properties", []):
        if p["name"] == name:
            return p["value"]
    return default


def run(test, gtest_filter):
    env = dict(os.environ)
    for entry in prop(test, "ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        env[key] = value
    env.pop("GTEST_TOTAL_SHARDS", None)
    env.pop("GTEST_SHARD_INDEX", None)
    cmd = test["command"] + ["--gtest_filter=" + gtest_filter]
    timeout = float(prop(test, "TIMEOUT", 1200))
    try:
        p = subprocess.run(cmd, cwd=prop(test, "WORKING_DIRECTORY"), env=env, capture_output=True,
                           text=True, errors="replace", timeout=timeout)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return -1, out + "\n(timed out)\n"


def suspects(test):
    """The cases that fail or end the process when the program runs them with the others."""
    left_out = []
    while True:
        status, out = run(test, "*" + ("-" + ":".join(left_out) if left_out else ""))
        if status == 0:
            return left_out
        failed = FAILED.findall(out)
        started = RUN.findall(out)
        ended = set(ENDED.findall(out))
        unfinished = [c for c in started if c not in ended]
        new = [c for c in failed + unfinished if c not in left_out]
        if not new:
            sys.stdout.write(out[-4000:])
            print(f"casesAlone: {test['name']} fails without naming a case")
            return None
        left_out += new


def main():
    tests = tests_by_name()
    ok = True
    for name in sys.argv[1:]:
        test = tests.get(name)
        if not test or not test.get("command"):
            print(f"casesAlone: no test {name}")
            ok = False
            continue
        if any(arg.startswith("--gtest_filter") for arg in test["command"]):
            print(f"casesAlone: {name} is one case already")
            ok = False
            continue
        cases = suspects(test)
        if cases is None:
            ok = False
            continue
        for case in dict.fromkeys(cases):
            status, out = run(test, case)
            if status == 0 and re.search(r"^\[  PASSED  \] 1 test", out, re.M):
                print(f"PASSES ALONE (fails beside the other cases of {name}): {case}")
            else:
                sys.stdout.write(out[-8000:])
                print(f"FAILS ALONE: {case} ({name})")
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
