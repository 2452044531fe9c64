# Read by every bash script under tools/shifted-clock-tests.sh (BASH_ENV):
# each program a test starts keeps libfaketime's semaphore of its own, so
# that one killed on purpose leaves no other stuck (see sitecustomize.py).
unset FAKETIME_SHARED
