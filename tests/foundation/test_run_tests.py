"""The test runner's rules for running a test again: only a test that passed and then hung
while it ended, or tests that timed out together (Wine itself stalled); a test that timed out
on its own, or failed a case, is never run again.

Run as: python3 test_run_tests.py SOURCE_DIR BINARY_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import run_tests  # noqa: E402
from fixture_tools import run_test  # noqa: E402


def test_timeouts_close_together_are_a_stall_and_a_lone_one_is_not():
    cases = [
        ({"a": 100.0, "b": 101.5}, {"a", "b"}),
        ({"a": 100.0, "b": 100.0 + run_tests.STALL_WINDOW + 1}, set()),
        ({"a": 100.0, "b": 120.0, "c": 400.0}, {"a", "b"}),
        ({"a": 100.0}, set()),
        ({}, set()),
    ]
    for timed_out, expected in cases:
        got = run_tests.stalled_together(timed_out)
        assert got == expected, (timed_out, got, expected)


def test_only_a_process_that_printed_every_case_passed_counts_as_hung_after_passing():
    cases = [
        ("[ RUN      ] A.B\n[       OK ] A.B (5 ms)\n[  PASSED  ] 1 test.\n", True),
        ("[ RUN      ] A.B\n", False),
        ("[  PASSED  ] 1 test.\n[  FAILED  ] 1 test, listed below:\n", False),
        ("", False),
    ]
    for output, expected in cases:
        assert run_tests.hung_after_passing(output) == expected, (output, expected)


def main():
    tests = [test_timeouts_close_together_are_a_stall_and_a_lone_one_is_not,
             test_only_a_process_that_printed_every_case_passed_counts_as_hung_after_passing]
    failed = sum(0 if run_test(test.__name__, test) else 1 for test in tests)
    print(f"{len(tests) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
