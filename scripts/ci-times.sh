#!/usr/bin/env bash
# Times the CI: clones HEAD into a fresh folder, runs the README's test command there as CI
# does (.ci/run, CI=true) and prints wall, user and system time per phase (set-up, each build,
# each test run) and the 25 slowest tests of each test run (ctest's own timing).
#
#   scripts/ci-times.sh [--two-cores | --cores LIST] [--rev REV] [--keep] [--append]
#     --two-cores  run under `taskset -c 0,1`, standing for a 2-core machine
#     --cores LIST run under `taskset -c LIST` (e.g. 2,3: two runs side by side on a shared
#                  machine, one on 0,1 and one on 2,3, see the same load)
#     --rev REV    time that commit of this repository instead of HEAD
#     --keep       leave the clone (its path is printed) instead of removing it
#     --append     also append the tables to bench/figures.md with the date, the core
#                  count and the machine's load
#
# The clone sits in a temporary folder next to a link to ../shared, so it finds the sample
# corpus as a checkout does. No compiler cache is used. Packages scripts/setup.sh would
# install are expected to be there already (otherwise set-up time includes installing them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

cores="" rev=HEAD keep=false append=false
usage() { echo "usage: $0 [--two-cores | --cores LIST] [--rev REV] [--keep] [--append]" >&2; exit 2; }
while (($#)); do
  case $1 in
    --two-cores) cores=0,1 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift ;;
    --rev) [ $# -ge 2 ] || usage; rev=$2; shift ;;
    --keep) keep=true ;;
    --append) append=true ;;
    *) usage ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-ci-times.XXXXXX")
cleanup() { if ! $keep; then rm -rf "$work"; else echo "clone kept in $work/kelvane"; fi; }
trap cleanup EXIT

git clone --quiet --no-hardlinks "$here" "$work/kelvane"
git -C "$work/kelvane" checkout --quiet "$(git -C "$here" rev-parse "$rev^{commit}")"
[ -d "$here/../shared" ] && ln -s "$(cd "$here/../shared" && pwd)" "$work/shared"
commit=$(git -C "$work/kelvane" rev-parse --short HEAD)

runner=()
[ -n "$cores" ] && runner=(taskset -c "$cores")
count=$("${runner[@]}" nproc)
log=$work/phases.txt
: >"$log"
load_before=$(uptime)

unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
status=0
TIMEFORMAT="total %R %U %S"
{ time env KV_PHASE_LOG="$log" "${runner[@]}" "$work/kelvane/.ci/run" >"$work/ci.log" 2>&1 || status=$?; } 2>>"$log"
load_after=$(uptime)

report() {
  echo "### $(date -u '+%Y-%m-%d %H:%M UTC'): .ci/run on a fresh clone of $commit, $count cores$([ -n "$cores" ] && echo " (taskset -c $cores)")"
  echo
  echo "Load before: \`${load_before#*load average: }\`; after: \`${load_after#*load average: }\` (1, 5, 15 min). Exit status: $status."
  echo
  echo "| phase | wall | user | system |"
  echo "|---|---:|---:|---:|"
  awk '{ printf "| %s | %d:%02d | %d:%02d | %d:%02d |\n", $1, $2/60, $2%60, $3/60, $3%60, $4/60, $4%60 }' "$log"
  for dir in build build-asan build-tsan; do
    local last=$work/kelvane/$dir/Testing/Temporary/LastTest.log
    [ -f "$last" ] || continue
    echo
    echo "Slowest tests in $dir:"
    echo
    python3 - "$last" <<'PY'
import re, sys
text = open(sys.argv[1], errors='replace').read()
times = []
for block in re.split(r'\n(?=\d+/\d+ Testing: )', text):
    name = re.match(r'\d+/\d+ Testing: (.+)', block)
    took = re.search(r'Test time =\s*([\d.]+) sec', block)
    if name and took:
        times.append((float(took.group(1)), name.group(1).strip()))
times.sort(reverse=True)
total = sum(t for t, _ in times)
print(f"{len(times)} tests, {total:.0f} s of test time in all; the 25 slowest:")
print()
for t, name in times[:25]:
    print(f"    {t:7.2f} s  {name}")
PY
  done
}

report | tee "$work/report.md"
if $append; then
  { echo; cat "$work/report.md"; } >>"$here/bench/figures.md"
fi
if [ "$status" -ne 0 ]; then
  echo "the CI run failed; its output:" >&2
  tail -50 "$work/ci.log" >&2
fi
exit "$status"
