# What the performance runs write about the machine and the code they
# measured: sourced by bench/performance.sh and bench/python/run.sh, so that
# both pages describe them alike.

# The CPU and memory lines of a page's section on the machine.
machine_lines() {
    echo "CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores (nproc), $(lscpu | sed -n 's/^L3 cache: *//p' | head -n 1) L3; a virtual machine shared with other work"
    echo "Memory: $(free -g | awk '/^Mem:/ { print $2 }') GB"
}

# How many cores a taskset list names: 8 for 0-7, 9 for 0-7,10.
count_cores() {
    local total=0 part parts
    IFS=',' read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        total=$((total + ${part#*-} - ${part%-*} + 1))
    done
    echo "$total"
}

# The commit measured, marked when the tree differs from it outside the
# pages the runs rewrite (docs/ and the README's headline).
measured_commit() {
    echo "$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' ':!README.md' || echo ' with local changes')"
}
