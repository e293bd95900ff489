# Sourced by the scripts that play the fault simulation's seeds: several test programs at a time,
# each playing a run of seeds. Expects $build, the build folder whose e2e_tests plays them.

# How many programs play at once: half the processors unless TORVA_SIM_JOBS says.
sim_programs=${TORVA_SIM_JOBS:-$(( ($(nproc) + 1) / 2 ))}

# play_seeds FIRST COUNT LOG [SECONDS]
# One program plays COUNT seeds from FIRST into LOG, one line a seed ("FaultSimulation seed N:
# passed" or "failed"), and is stopped after SECONDS when given. A program that ends before its
# last seed (a crash, or stopped) leaves a line for the seed it ended in, "stopped" with its exit
# status.
play_seeds() {
    local first=$1 count=$2 log=$3 seconds=${4:-0} status=0 played
    TORVA_SIM_SEEDS="$first:$count" QT_QPA_PLATFORM=offscreen \
        timeout "$seconds" "$build/bin/e2e_tests" --gtest_filter='*FaultSimulation.*' \
        >"$log" 2>&1 || status=$?
    played=$(grep -c '^FaultSimulation seed ' "$log" || true)
    if (( played < count )); then
        echo "FaultSimulation seed $(( first + played )): stopped (exit status $status)" >>"$log"
    fi
}

# wait_for_a_program: returns once fewer than sim_programs programs play.
wait_for_a_program() {
    while (( $(jobs -rp | wc -l) >= sim_programs )); do
        wait -n || true
    done
}

# seeds_that OUTCOME LOG...: the seeds whose line says OUTCOME (failed, stopped), in order.
seeds_that() {
    local outcome=$1
    shift
    cat "$@" 2>/dev/null | sed -n "s/^FaultSimulation seed \([0-9]*\): $outcome.*/\1/p" |
        sort -n | tr '\n' ' ' | sed 's/ $//'
}
