#!/usr/bin/env python3
"""Runs the tests with ctest and tells the truth about them.

  run_tests.py BUILD_DIR [CTEST ARGUMENTS...]

Every test runs once. A failing case fails the run. Two kinds of test are run again, each
on its own, at most twice more, and count as passed only if a later run passes:
- one whose process printed that all its cases passed and then did not end before its
  time-out (under a loaded Wine a test process can hang while it exits);
- tests that timed out together, within STALL_WINDOW seconds of each other: separate
  processes that cannot wait for one another stopping at the same moment is Wine itself
  stalling (its server answers no process for a while), not a fault of either test. A test
  that hangs on its own times out alone and fails the run.
At the end the script prints how many tests were run again and which, so that the figures
show in every log, and the last lines each failing test printed, so that a log cut to its
beginning and end still shows why.
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

MAX_RERUNS = 2
STALL_WINDOW = 30.0
EXCERPT_LINES = 40
TIMEOUT_LINE = re.compile(r"Test\s+#\d+: (\S+) \.*\s*\*+Timeout")


def run_ctest(build_dir, args, junit):
    command = ["ctest", "--test-dir", build_dir, "--output-junit", junit] + args
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace")
    timed_out = {}
    for line in process.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        match = TIMEOUT_LINE.search(line)
        if match:
            timed_out[match.group(1)] = time.monotonic()
    return process.wait(), timed_out


def failed_cases(junit):
    """name -> output of every test that did not pass."""
    if not os.path.exists(junit):
        return {}
    failed = {}
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.get("status") == "fail":
            out = case.find("system-out")
            failed[case.get("name")] = out.text if out is not None and out.text else ""
    return failed


def hung_after_passing(output):
    return "[  PASSED  ]" in output and "[  FAILED  ]" not in output


def stalled_together(timed_out):
    """The tests that timed out within STALL_WINDOW seconds of another one."""
    stalled = set()
    for name, when in timed_out.items():
        if any(other != name and abs(when - at) <= STALL_WINDOW
               for other, at in timed_out.items()):
            stalled.add(name)
    return stalled


def main():
    build_dir, args = sys.argv[1], sys.argv[2:]
    work = tempfile.mkdtemp(prefix="ctest-")
    junit = os.path.join(work, "all.xml")
    code, timed_out = run_ctest(build_dir, args, junit)
    failed = failed_cases(junit)
    stalled = stalled_together(timed_out) & set(failed)
    hung = {n for n in failed if n in timed_out and hung_after_passing(failed[n])} - stalled
    real = set(failed) - hung - stalled
    rerun, rerun_stalled = [], []
    for name in sorted(hung | stalled):
        passed = False
        runs = rerun_stalled if name in stalled else rerun
        why = "stalled together with another test" if name in stalled else "passed and then hung"
        for attempt in range(1, MAX_RERUNS + 1):
            runs.append(name)
            print(f"\nrun again ({attempt} of {MAX_RERUNS}): {name} {why}")
            again = os.path.join(work, f"rerun-{len(rerun) + len(rerun_stalled)}.xml")
            run_ctest(build_dir, ["-R", "^" + re.escape(name) + "$", "--output-on-failure"],
                      again)
            again_failed = failed_cases(again)
            if not again_failed and os.path.exists(again):
                passed = True
                break
            failed[name] = again_failed.get(name, failed[name])
        if not passed:
            real.add(name)
    print()
    print(f"tests run again after hanging past their results: {len(rerun)}"
          + (f" ({', '.join(rerun)})" if rerun else ""))
    print(f"tests run again after stalling together with others: {len(rerun_stalled)}"
          + (f" ({', '.join(rerun_stalled)})" if rerun_stalled else ""))
    if real:
        for name in sorted(real):
            print(f"\n--- the end of what {name} printed:")
            print("\n".join(failed.get(name, "").splitlines()[-EXCERPT_LINES:]) or "(nothing)")
        print(f"tests failed: {len(real)} ({', '.join(sorted(real))})")
        return 1
    if code != 0 and not failed:
        # ctest failed without a failing test: a fixture, a missing program, no tests at all.
        print(f"ctest ended with {code}")
        return code
    return 0


if __name__ == "__main__":
    sys.exit(main())
