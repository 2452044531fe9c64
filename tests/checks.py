"""The checks of a Python test: each printed as "ok:" or "FAILED:" with what
was expected and what came; the failed ones kept in `failures` for the
test's exit status at its end."""

failures = []


def check(what, expected, actual):
    if expected == actual:
        print("ok:", what)
    else:
        failures.append(what)
        print("FAILED:", what)
        print("--- expected\n%s\n--- actual\n%s" % (expected, actual))
