#!/usr/bin/env bash
# Benchmark of the libFuzzer targets (prints figures, asserts nothing): runs
# every target at once on the cores given until each has executed --runs
# inputs or --seconds have passed, then prints per target the inputs executed,
# executions per second (wall clock, and per worker), the coverage of what it
# found (libFuzzer's cov: and ft:, as a run over the merged corpus reports
# them), the corpus before and after merging, and any crash with the path of
# its input.
#
# The cores are worker slots. Each slot runs one target's libFuzzer process
# for up to --chunk seconds; all the workers of a target share its working
# corpus (libFuzzer reloads it every second), so each sees what the others
# found. When a process ends its slot goes to the target with the longest way
# still to go (inputs left over its workers and its speed so far). The inputs
# executed are the sum of every process's stat::number_of_executed_units.
#
# Afterwards the kept corpus, tests/fuzz/corpus/<target>/ (ctest's short runs
# start from it and the hand-written seeds), is merged anew with -merge=1 from
# itself and what this run found: only inputs that add to what the seeds cover
# are kept. Everything else stays in the build tree, under
# $TARVIK_FUZZ_BUILD_DIR/fuzz-bench/<target>/: the working corpus, each
# process's log and the crashes' inputs (artifacts/).
#
#   bash scripts/bench-fuzz.sh [--cores N] [--runs N] [--seconds N] [--chunk N]
#                              [--no-merge] [TARGET...]
#
#   --cores N     worker processes in all (default: half the processors)
#   --runs N      inputs each target executes at least (default 10000000)
#   --seconds N   stop after N seconds whatever the inputs (default 7200)
#   --chunk N     seconds one worker process runs at most (default 120)
#   --no-merge    leave tests/fuzz/corpus as it is
#   TARGET        FuzzPollTick, FuzzConfig, FuzzHandshake, FuzzAdapter (default: all four)
#
#   TARVIK_FUZZ_BUILD_DIR  build directory of the fuzz targets, the linux
#                          preset's (default build/linux)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

me=$(basename "$0")
cores=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
runs=10000000
seconds=7200
chunk=120
merge=1
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --cores | --runs | --seconds | --chunk)
      if ! [[ ${2:-} =~ ^[1-9][0-9]*$ ]]; then
        echo "$me: $1 takes a whole number above 0" >&2
        exit 2
      fi
      case $1 in
        --cores) cores=$2 ;;
        --runs) runs=$2 ;;
        --seconds) seconds=$2 ;;
        --chunk) chunk=$2 ;;
      esac
      shift 2
      ;;
    --no-merge) merge=0; shift ;;
    FuzzPollTick | FuzzConfig | FuzzHandshake | FuzzAdapter) targets+=("$1"); shift ;;
    *)
      sed -n 's/^#   //p' "$0" | sed -n '/^bash/,/^TARGET/p' >&2
      exit 2
      ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(FuzzPollTick FuzzConfig FuzzHandshake FuzzAdapter)

fuzz_build=$(realpath -m "${TARVIK_FUZZ_BUILD_DIR:-build/linux}")
build_targets "$fuzz_build" linux "${targets[@]}"
bench_dir="$fuzz_build/fuzz-bench"

declare -A done_runs=() busy_seconds=() running=() last_line=() chunks=()
declare -A finished_at=() worker_target=() worker_start=() worker_log=()
started=$(date +%s)
deadline=$((started + seconds))
mkdir -p "$bench_dir"
marker="$bench_dir/started"
touch "$marker"
for t in "${targets[@]}"; do
  rm -rf "$bench_dir/$t/corpus" "$bench_dir/$t/logs"
  mkdir -p "$bench_dir/$t/corpus" "$bench_dir/$t/logs" "$bench_dir/$t/artifacts" "tests/fuzz/corpus/$t"
  done_runs[$t]=0 busy_seconds[$t]=0 running[$t]=0 last_line[$t]="" chunks[$t]=0
done

# pick_target: prints the target with the longest time still to go at one
# more worker (nothing when every target has its inputs).
pick_target() {
  local t best="" best_score=-1 left rate score
  for t in "${targets[@]}"; do
    left=$((runs - done_runs[$t]))
    [ "$left" -gt 0 ] || continue
    rate=1
    if [ "${busy_seconds[$t]}" -gt 0 ]; then rate=$((done_runs[$t] / busy_seconds[$t] + 1)); fi
    score=$((left / ((running[$t] + 1) * rate)))
    if [ "$score" -gt "$best_score" ]; then best=$t best_score=$score; fi
  done
  printf '%s' "$best"
}

# start_worker TARGET: one libFuzzer process on TARGET's working corpus, for
# at most --chunk seconds (and never past the deadline) and about its share of
# the inputs still to go.
start_worker() {
  local t=$1 now left share n
  now=$(date +%s)
  left=$((runs - done_runs[$t]))
  share=$(((left + running[$t]) / (running[$t] + 1)))
  n=$((chunks[$t] += 1))
  "$fuzz_build/tests/fuzz/$t" -runs="$share" -max_total_time=$((deadline - now < chunk ? deadline - now : chunk)) \
    -max_len=4096 -timeout=25 -print_final_stats=1 -artifact_prefix="$bench_dir/$t/artifacts/" \
    "$bench_dir/$t/corpus" "tests/fuzz/corpus/$t" "tests/fuzz/seeds/$t" >"$bench_dir/$t/logs/$n.log" 2>&1 &
  worker_target[$!]=$t
  worker_start[$!]=$now
  worker_log[$!]="$bench_dir/$t/logs/$n.log"
  running[$t]=$((running[$t] + 1))
}

# finish_worker PID: adds what the process executed to its target's count.
finish_worker() {
  local pid=$1 t=${worker_target[$1]} log=${worker_log[$1]} executed line now
  now=$(date +%s)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  done_runs[$t]=$((done_runs[$t] + ${executed:-0}))
  busy_seconds[$t]=$((busy_seconds[$t] + now - worker_start[$pid]))
  if [ "${done_runs[$t]}" -ge "$runs" ] && [ -z "${finished_at[$t]:-}" ]; then finished_at[$t]=$now; fi
  running[$t]=$((running[$t] - 1))
  line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  [ -z "$line" ] || last_line[$t]=$line
  unset "worker_target[$pid]" "worker_start[$pid]" "worker_log[$pid]"
}

stopping=0
trap 'stopping=1' INT TERM
# Should the script stop on an error, its workers stop with it.
trap 'if [ ${#worker_target[@]} -gt 0 ]; then kill -INT "${!worker_target[@]}" 2>/dev/null || true; fi' EXIT
slots=$cores
last_report=$started
while :; do
  now=$(date +%s)
  while [ "$stopping" -eq 0 ] && [ "$slots" -gt 0 ] && [ $((deadline - now)) -ge 5 ]; do
    t=$(pick_target)
    [ -n "$t" ] || break
    start_worker "$t"
    slots=$((slots - 1))
  done
  [ ${#worker_target[@]} -gt 0 ] || break
  pid=""
  wait -n -p pid || true
  if [ -z "${pid:-}" ] || [ -z "${worker_target[$pid]:-}" ]; then
    # Interrupted: the workers had the signal too and end with their figures.
    if [ "$stopping" -eq 1 ]; then
      kill -INT "${!worker_target[@]}" 2>/dev/null || true
      stopping=2
    fi
    continue
  fi
  finish_worker "$pid"
  slots=$((slots + 1))
  if [ $((now - last_report)) -ge 60 ]; then
    last_report=$now
    for t in "${targets[@]}"; do
      printf '%6ss %-13s %10s inputs, %s worker(s)  %s\n' $((now - started)) "$t" "${done_runs[$t]}" "${running[$t]}" \
        "$(sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/' <<<"${last_line[$t]}")"
    done
  fi
done
trap - INT TERM
ended=$(date +%s)

echo
echo "Fuzzing, $(nproc) processors, $cores worker(s), $((ended - started)) s; load average$(uptime | sed 's/.*load average//')"
printf '%-13s %11s %7s %7s %9s %6s %6s %17s %15s\n' target inputs seconds exec/s per-worker cov ft "corpus before" "after merge"
crashes=()
for t in "${targets[@]}"; do
  work="$bench_dir/$t/corpus"
  before=$(find "$work" "tests/fuzz/corpus/$t" "tests/fuzz/seeds/$t" -type f | wc -l)
  if [ "$merge" -eq 1 ]; then
    # The seeds go first so that only what they miss is kept; their copies
    # are taken out again afterwards.
    merged="$bench_dir/$t/merged"
    rm -rf "$merged" && mkdir -p "$merged"
    cp "tests/fuzz/seeds/$t"/* "$merged/"
    if ! "$fuzz_build/tests/fuzz/$t" -merge=1 -max_len=4096 -artifact_prefix="$bench_dir/$t/artifacts/" \
      "$merged" "tests/fuzz/corpus/$t" "$work" >"$bench_dir/$t/merge.log" 2>&1; then
      tail -n 20 "$bench_dir/$t/merge.log" >&2
      echo "$me: merging $t's corpus failed; the whole log is $bench_dir/$t/merge.log" >&2
      exit 1
    fi
    for seed in "tests/fuzz/seeds/$t"/*; do rm -f "$merged/$(basename "$seed")"; done
    rm -rf "tests/fuzz/corpus/$t"
    mv "$merged" "tests/fuzz/corpus/$t"
  fi
  kept="tests/fuzz/corpus/$t"
  after="$(find "$kept" -type f | wc -l) ($(find "$kept" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / 1024 }') KB)"
  # The coverage of the seeds and the kept corpus, as a run over them reports it.
  inited=$("$fuzz_build/tests/fuzz/$t" -runs=0 "$kept" "tests/fuzz/seeds/$t" 2>&1 | grep -m1 'INITED' || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$inited")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$inited")
  wall=$((${finished_at[$t]:-$ended} - started))
  wall=$((wall > 0 ? wall : 1))
  busy=$((busy_seconds[$t] > 0 ? busy_seconds[$t] : 1))
  printf '%-13s %11s %7s %7s %9s %6s %6s %17s %15s\n' "$t" "${done_runs[$t]}" "$wall" $((done_runs[$t] / wall)) \
    $((done_runs[$t] / busy)) "${cov:-?}" "${ft:-?}" "$before" "$after"
  while IFS= read -r f; do crashes+=("$t $f"); done < <(find "$bench_dir/$t/artifacts" -type f -newer "$marker")
done
echo "(inputs: every process's stat::number_of_executed_units added up; exec/s over the wall clock, per-worker over"
echo " the seconds the target's processes ran; corpus before: the seeds, the kept corpus and what this run found)"
if [ ${#crashes[@]} -eq 0 ]; then
  echo "No crash."
else
  echo "Crashes (run the target on the input to see it again):"
  for c in "${crashes[@]}"; do
    echo "  $fuzz_build/tests/fuzz/${c%% *} ${c#* }"
  done
fi
