"""Waiting for what the app or the server brings about, by polling."""

import time


def until(predicate, timeout=20.0, step=0.05):
    """The predicate's first true value, polled every `step` seconds; False once `timeout`
    seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return False
        time.sleep(step)


def wait_for(predicate, timeout=20.0, step=0.05, what="condition"):
    """Like until(), but a timeout fails the test."""
    value = until(predicate, timeout, step)
    if not value:
        raise TimeoutError(f"{what} not met in {timeout}s")
    return value
