# Sourced by the scripts that play the fault simulation's seeds: several test programs at a time,
# each playing a run of seeds. Expects $build, the build folder whose e2e_tests plays them.

# How many programs play at once: half the processors unless TORVA_SIM_JOBS says.
sim_programs=${TORVA_SIM_JOBS:-$(( ($(nproc) + 1) / 2 ))}

# play_seeds VARIABLE=VALUE LOG [SECONDS]
# One program plays the seeds the variable names (TORVA_SIM_SEEDS=first:count, or
# TORVA_SIM_SHARD=shard:shards for a share of the suite's seeds) into LOG, one line a seed
# ("FaultSimulation seed N: passed" or "failed"), and is stopped after SECONDS when given. A
# program that ends within a seed (a crash, or stopped) leaves a line for it, "stopped" with its
# exit status; one that ends otherwise before a seed did, for seed 0.
play_seeds() {
    local which=$1 log=$2 seconds=${3:-0} status=0 begun
    env "$which" QT_QPA_PLATFORM=offscreen \
        timeout "$seconds" "$build/bin/e2e_tests" --gtest_filter='*FaultSimulation.*' \
        >"$log" 2>&1 || status=$?
    begun=$(sed -n 's/^FaultSimulation plays seed \([0-9]*\)$/\1/p' "$log" | tail -1)
    if [[ -n $begun ]] && ! grep -q "^FaultSimulation seed $begun: " "$log"; then
        echo "FaultSimulation seed $begun: stopped (exit status $status)" >>"$log"
    elif (( status != 0 )) && ! grep -q '^FaultSimulation seed [0-9]*: failed' "$log"; then
        echo "FaultSimulation seed 0: stopped (exit status $status before a seed ended)" >>"$log"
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
