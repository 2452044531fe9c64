"""The checks of a Python test: each printed as "ok:" or "FAILED:" with what
was expected and what came; the failed ones kept in `failures` for the
test's exit status at its end."""
import sys

failures = []


def check(what, expected, actual):
    if expected == actual:
        print("ok:", what)
    else:
        failures.append(what)
        print("FAILED:", what)
        print("--- expected\n%s\n--- actual\n%s" % (expected, actual))


def check_that(what, ok, detail=""):
    """A check of a condition; `detail` is printed when it fails."""
    if ok:
        print("ok:", what)
    else:
        failures.append(what)
        print("FAILED:", what + (" (%s)" % detail if detail else ""))


def finish(passed):
    """Ends the test: the failed checks named and exit status 1, or the line
    `passed` and exit status 0."""
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        sys.exit(1)
    print(passed)
