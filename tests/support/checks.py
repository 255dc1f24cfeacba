"""What every Python test driver means by a check, a wait and a skip.

check(condition, message) raises Failure(message) when condition is false:
the test ends there and its driver reports FAIL with that message.
"""
import sys
import time

SKIP = 77  # the exit status ctest takes for a skip (SKIP_RETURN_CODE)
WAIT = 30.0  # seconds; generous, the machine is shared and tarvik may run under ASan


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, timeout=WAIT):
    """predicate()'s first true value; Failure after timeout seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def skip(why):
    print("SKIP:", why, flush=True)
    sys.exit(SKIP)
