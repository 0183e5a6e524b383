#!/usr/bin/env bash
# Runs each fuzzer for a fixed time, one after the other, and prints what each did.
#
#   fuzz/run.sh <build dir> <seconds per target> [target...]
#
# Each target starts from the committed seeds and regression cases in fuzz/corpus/<target>
# (never written to) plus its working corpus in <build dir>/corpus/<target>, which grows from
# run to run. A finding stops that target; its input is left in <build dir>/artifacts/<target>/
# and the log's tail is printed. The exit status is non-zero if any target found something.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz/run.sh <build dir> <seconds> [target...]}
seconds=${2:?usage: fuzz/run.sh <build dir> <seconds> [target...]}
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_check_frame fuzz_receiver fuzz_reply fuzz_str_to_int)

# fontconfig's own leaks, reached through Qt's text layout in fuzz_reply; nothing of ours.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/$t.log"
  # The window's port costs system calls per byte; a few frames are all its reply handling
  # needs, and longer streams only exercise the receiver, which fuzz_receiver covers.
  limit=()
  [ "$t" = fuzz_reply ] && limit=(-max_len=256)
  case "$t" in
    fuzz_str_to_int) dict="$root/fuzz/integers.dict" ;;
    *) dict="$root/fuzz/frames.dict" ;;
  esac
  mkdir -p "$work" "$artifacts"
  if "$build/$t" "${limit[@]}" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -dict="$dict" -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$t" \
       >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    corpus=$(ls "$work" | wc -l)
    printf '%-18s %10s runs  %7s exec/s  %6s inputs in its corpus  no finding\n' \
      "$t" "$runs" "$rate" "$corpus"
  else
    status=1
    printf '%-18s FINDING, input kept in %s; the end of %s:\n' "$t" "$artifacts" "$log"
    tail -n 60 "$log"
  fi
done
exit $status
