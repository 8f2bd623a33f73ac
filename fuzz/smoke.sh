#!/usr/bin/env bash
# Runs each fuzz target for a bounded time over a copy of its seed corpus and
# prints executions, time, coverage (edges and features when the seeds were
# loaded, and at the end) and crashes per target.  Exit status 1 when any
# target found a crash (its input is kept under <build>/fuzz/artifacts/).
#
#   fuzz/smoke.sh [build-dir] [seconds-per-target]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/fuzz}" && pwd)" || exit 1
seconds="${2:-16}"
targets=(locator transport run recording)

work="$(mktemp -d /tmp/cdrwflash-fuzz-smoke-XXXXXX)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"

total_crashes=0
rows=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/${t}_fuzz"
  if [[ ! -x "$bin" ]]; then
    rows+=("$(printf '%-10s %12s %8s %15s %15s %8s' "$t" "-" "-" "-" "-" "missing")")
    total_crashes=$((total_crashes + 1))
    continue
  fi
  mkdir -p "$work/$t"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/"
  log="$work/$t.log"
  start=$(date +%s.%N)
  # An input running longer than -timeout is a hang and counts as a crash;
  # libFuzzer stops at the first crash and writes its input as an artifact.
  # Whole runs take their keyboard input from the input's tail: room for it.
  extra=()
  [[ $t == run ]] && extra=(-max_len=600 -len_control=0)
  (cd "$work" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${extra[@]}" \
     -artifact_prefix="$artifacts/$t-" "$work/$t" >"$log" 2>&1)
  rc=$?
  end=$(date +%s.%N)
  execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  [[ -z "$execs" ]] && execs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  # libFuzzer's status lines: "#N INITED cov: E ft: F ..." once the seeds
  # are loaded, then "#N DONE cov: E ft: F ..." (or the last line before a
  # crash).
  coverage() {
    grep -E "^#[0-9]+[[:space:]]+($1) " "$log" | tail -1 | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1\/\2/p'
  }
  cov_start=$(coverage INITED)
  cov_end=$(coverage 'DONE|NEW|REDUCE|pulse')
  crashes=$(grep -c 'Test unit written to' "$log" || true)
  if [[ $rc -ne 0 && $crashes -eq 0 ]]; then crashes=1; fi
  total_crashes=$((total_crashes + crashes))
  rows+=("$(printf '%-10s %12s %8.1f %15s %15s %8d' "$t" "${execs:-0}" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" "${cov_start:--}" "${cov_end:--}" "$crashes")")
  if [[ $crashes -ne 0 ]]; then
    echo "--- $t: last lines of its log ---"
    tail -40 "$log"
  fi
done

echo "=== fuzz smoke run: ${seconds} s per target ==="
printf '%-10s %12s %8s %15s %15s %8s\n' target executions seconds 'seeds cov/ft' 'end cov/ft' crashes
for r in "${rows[@]}"; do echo "$r"; done
echo "crashes found: $total_crashes"
[[ $total_crashes -eq 0 ]]
