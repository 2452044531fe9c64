# Reading an strace -f -y log of the real programs, for the tests that
# check the order of their calls (tests/*_syscalls_test.sh). Sourced after
# tests/e2e_lib.sh.

# A path (or any text) as an extended regular expression matching it.
trace_path() { sed -E 's/[][\\.*^$+?(){}|]/\\&/g' <<< "$1"; }

# trace_in_order FILE STEP...: each STEP is "what|extended regular
# expression"; the first line of FILE that matches each step must come
# after the one of the step before it. "FD" in a step stands for the
# descriptor the step before it matched (the one it opened, or its first
# argument), so that a flush is of the file just written. A step may end in
# "@@STOP", a second expression: a line matching STOP before the step's own
# fails the step (a descriptor closed before it was flushed). Prints what of
# each step was found, in order, and where it went wrong.
trace_in_order() {
  local file=$1 at=0 fd="" found="" step what pattern stop line hit
  shift
  for step in "$@"; do
    what=${step%%|*} pattern=${step#*|} stop=""
    if [[ $pattern == *@@* ]]; then
      stop=${pattern#*@@} pattern=${pattern%%@@*}
      stop=${stop//FD/$fd}
    fi
    pattern=${pattern//FD/$fd}
    line=$(tail -n "+$((at + 1))" "$file" | grep -n -m 1 -E "$pattern${stop:+|$stop}" || true)
    if [ -z "$line" ]; then
      found+="$what: missing after line $at"$'\n'
      break
    fi
    hit=${line#*:}
    if [ -n "$stop" ] && ! grep -q -E "$pattern" <<< "$hit"; then
      found+="$what: not so at line $((at + ${line%%:*})): ${hit:0:160}"$'\n'
      break
    fi
    at=$((at + ${line%%:*}))
    fd=$(sed -E 's/^[0-9]+ +(open|openat|creat)\(.*\) = ([0-9]+)<.*/\2/;t;s/^[0-9]+ +[a-z0-9_]+\(([0-9]+)<.*/\1/;t;d' <<< "$hit")
    found+="$what"$'\n'
  done
  printf '%s' "$found"
}

# trace_line FILE PATTERN: the number of FILE's first line matching, or "".
trace_line() { grep -n -m 1 -E "$2" "$1" | cut -d: -f1 || true; }

# trace_joined FILE: the log with each call that another thread's call
# split ("<unfinished ...>", then "<... NAME resumed>") made one line again,
# at the place where the call began, as strace writes an unsplit one.
trace_joined() {
  awk '
    / <unfinished \.\.\.>$/ {
      head = $0; sub(/ <unfinished \.\.\.>$/, "", head)
      begun[$1] = NR; lines[NR] = head; next
    }
    /^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/ && ($1 in begun) {
      rest = $0; sub(/^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/, "", rest); sub(/^\) +=/, ") =", rest)
      lines[begun[$1]] = lines[begun[$1]] rest; delete begun[$1]; next
    }
    { lines[NR] = $0 }
    END { for (i = 1; i <= NR; i++) if (i in lines) print lines[i] }
  ' "$1"
}
