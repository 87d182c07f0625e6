# Shell helpers the program benchmarks source: a process's CPU time and
# state from /proc/<pid>/stat, and the wall clock. The command name sits in
# parentheses and may hold spaces, so fields are counted after its closing
# one.

# utime + stime of process $1 in clock ticks (getconf CLK_TCK a second).
ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    awk '{ print $12 + $13 }' <<<"$stat"
}

# True while process $1 runs (an ended child stays a zombie until reaped).
alive() {
    local stat
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Seconds since the epoch, with nanoseconds.
now() { date +%s.%N; }
