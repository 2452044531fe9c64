"""The checks of a Python test: each printed as "ok:" or "FAILED:" with what
was expected and what came; the failed ones kept in `failures` for the
test's exit status at its end, the passed ones in `passes`."""
import difflib
import sys

failures = []
passes = []


def shown(value):
    """Text of many lines as it is; anything else as Python writes it, so
    that 1 and "1", or a trailing space, tell apart."""
    return value if isinstance(value, str) and "\n" in value else repr(value)


def check(what, expected, actual):
    if expected == actual:
        passes.append(what)
        print("ok:", what)
    else:
        failures.append(what)
        print("FAILED:", what)
        if isinstance(expected, str) and isinstance(actual, str) and expected.count("\n") > 20:
            print("".join(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                               "expected", "actual")).rstrip("\n"))
        else:
            print("--- expected\n%s\n--- actual\n%s" % (shown(expected), shown(actual)))


def check_that(what, ok, detail=""):
    """A check of a condition; `detail` is printed when it fails."""
    if ok:
        passes.append(what)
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
