#!/usr/bin/env bash
# Times quendivar on a large generated model against a plain copy of the same model (dd with
# 256 KiB blocks, the read/write loop any program pays for, and cat, which copies in the
# kernel) and against what users would use instead: an awk one-liner (mawk) and a plain
# Python script. All of them run pinned (taskset) to the same 1, 2, 4 and 8 processors, in
# turn within each round, so that every ratio compares runs taken side by side; quendivar
# starts one thread per processor it may use. Two models: one dense with vertex lines among
# Quad lines, and one of the same size with no vertex lines (comments in their place, the
# Quads still turned), where rewriting is mostly copying. Each new file is removed before its
# run, outside the time taken, so that every command writes a file of a new name, as a first
# run does. Then quendivar over a file it replaces, zipped models, the model at 1x, 4x and 16x
# its size (time growing in step, memory flat), a run with sizes for answers beside one with
# factors (the measuring pass sizes need before the rewrite) and the rewriter and measuring
# benchmark, in memory and from a file to a new file. Beside the times, quendivar's and dd's
# system time, where the kernel's copies show.
# Before each run, what earlier ones left for the disk is written out (sync), outside the time
# taken too. Each figure is the median of REPEAT rounds (default 5); the peak memory is the
# highest.
# Usage: [REPEAT=n] bench/compare.sh [megabytes, default 100]
# (needs bash 5, python3, mawk, bc, taskset, /usr/bin/time, zip, unzip, pigz and Google
# Benchmark; writes about 5 GB under $TMPDIR and takes about ten minutes, mawk and Python the
# most of them)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
megabytes=${1:-100}
repeat=${REPEAT:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quendivar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUENDIVAR_TESTS=OFF \
  -DQUENDIVAR_BENCHMARKS=ON >/dev/null
cmake --build "$top/build-bench" -j4 >/dev/null
quendivar="$top/build-bench/quendivar"
cd "$work"

python3 "$here/generate_model.py" dense.rwx "$megabytes"
python3 "$here/generate_model.py" plain.rwx "$megabytes" --no-vertices
echo "$(nproc) processors; dense model $(stat -c %s dense.rwx) bytes," \
  "$(grep -c '^Vertex' dense.rwx) vertex lines, $(grep -c '^Quad' dense.rwx) Quad lines;" \
  "factors 2 -1 0.5"

# Writes the answers that have quendivar rewrite $1 into $2 to a file, and prints its name.
answers() {
  printf '%s\ny\n%s\ny\n2\n-1\n0.5\n' "$1" "$2" >"answers-$1-$2"
  echo "answers-$1-$2"
}
awk_program='($1 == "Vertex" || $1 == "VertexExt") && NF >= 4 {
  $2 = sprintf("%.8f", $2 * x); $3 = sprintf("%.8f", $3 * y); $4 = sprintf("%.8f", $4 * z) }
  $1 == "Quad" && NF >= 5 && x * y * z < 0 { t = $3; $3 = $5; $5 = t }
  { print }'

# Runs tool ($1: quendivar, dd, cat, mawk or python; or for zipped models chain, unzip -p of
# the archive, a plain run and zip -6, one after the other, or pigz -6) on model $2 into new
# file $3, pinned to processors $4 (a taskset list), under /usr/bin/time for its peak memory
# and system time, after removing the new file, and appends "seconds peak-KiB system-seconds"
# to times/$5. Nothing but the
# command and its redirections is started in the time taken.
time_run() {
  local tool=$1 model=$2 new=$3 pinned=(taskset -c "$4" /usr/bin/time -f '%M %S' -o peak) input
  local start end peak system chain_input
  input=$(answers "$model" "$new")
  chain_input=$(answers chain.rwx chain-out.rwx)
  rm -f "$new" chain.rwx chain-out.rwx
  # What earlier runs left for the disk is written first, as it would slow this one.
  sync
  start=$EPOCHREALTIME
  case $tool in
  quendivar) "${pinned[@]}" "$quendivar" <"$input" >/dev/null ;;
  dd) "${pinned[@]}" dd if="$model" of="$new" bs=256K status=none ;;
  cat) "${pinned[@]}" cat "$model" >"$new" ;;
  mawk) "${pinned[@]}" mawk -v x=2 -v y=-1 -v z=0.5 "$awk_program" "$model" >"$new" ;;
  python) "${pinned[@]}" python3 "$here/scale_model.py" "$model" "$new" 2 -1 0.5 ;;
  chain)
    "${pinned[@]}" bash -c 'unzip -p "$1" dense.rwx >chain.rwx && "$2" <"$3" >/dev/null &&
      zip -q -6 "$4" chain-out.rwx' chain "$model" "$quendivar" "$chain_input" "$new"
    ;;
  pigz) "${pinned[@]}" pigz -6 -c "$model" >"$new" ;;
  esac
  end=$EPOCHREALTIME
  read -r peak system <peak
  echo "$(echo "$end - $start" | bc -l) $peak $system" >>"times/$5"
}

# The median seconds and the highest peak in MiB of label $1's runs, then the shortest and the
# longest run.
median_of() {
  local seconds peak
  seconds=$(cut -d' ' -f1 "times/$1" | sort -n | sed -n "$(((repeat + 1) / 2))p")
  peak=$(cut -d' ' -f2 "times/$1" | sort -n | tail -1)
  echo "$seconds $(echo "$peak / 1024" | bc -l) $(cut -d' ' -f1 "times/$1" | sort -n | head -1)" \
    "$(cut -d' ' -f1 "times/$1" | sort -n | tail -1)"
}

# The median system seconds of label $1's runs: the kernel's copies between the files' pages
# and the program's memory among them, several times slower where the two are placed a few
# bytes apart.
system_median_of() {
  cut -d' ' -f3 "times/$1" | sort -n | sed -n "$(((repeat + 1) / 2))p"
}

ratio() { echo "$1 / $2" | bc -l; }

tools=(quendivar dd cat mawk python)
counts=()
for processors in 1 2 4 8; do
  if [ "$processors" -le "$(nproc)" ]; then counts+=("$processors"); fi
done
mkdir -p times
for model in dense plain; do
  echo
  echo "== $model model: median of $repeat rounds, the tools in turn on the same processors"
  for ((round = 0; round < repeat; round++)); do
    for processors in "${counts[@]}"; do
      for tool in "${tools[@]}"; do
        time_run "$tool" "$model.rwx" "by-$tool.rwx" "0-$((processors - 1))" \
          "$model-$processors-$tool"
      done
      # quendivar writes the same bytes on any number of processors.
      if [ -f "$model-new.rwx" ]; then
        cmp "$model-new.rwx" by-quendivar.rwx
      else
        mv by-quendivar.rwx "$model-new.rwx"
      fi
    done
  done
  python3 "$here/agree.py" "$model-new.rwx" by-mawk.rwx
  python3 "$here/agree.py" "$model-new.rwx" by-python.rwx
  ranges=()
  systems=()
  printf '%-10s %-20s %7s %7s %7s %7s %8s %8s %8s %8s\n' processors "quendivar (peak)" dd \
    cat mawk python "q/dd" "q/cat" "mawk/q" "py/q"
  for processors in "${counts[@]}"; do
    read -r q peak q_low q_high < <(median_of "$model-$processors-quendivar")
    read -r d _ d_low d_high < <(median_of "$model-$processors-dd")
    read -r c _ _ _ < <(median_of "$model-$processors-cat")
    read -r a _ _ _ < <(median_of "$model-$processors-mawk")
    read -r p _ _ _ < <(median_of "$model-$processors-python")
    printf '%-10s %6.3f s (%4.1f MiB) %7.3f %7.3f %7.2f %7.2f %7.2fx %7.2fx %7.1fx %7.1fx\n' \
      "$processors" "$q" "$peak" "$d" "$c" "$a" "$p" "$(ratio "$q" "$d")" "$(ratio "$q" "$c")" \
      "$(ratio "$a" "$q")" "$(ratio "$p" "$q")"
    ranges+=("$(printf '%-10s quendivar %.3f-%.3f s, dd %.3f-%.3f s' "$processors" "$q_low" \
      "$q_high" "$d_low" "$d_high")")
    systems+=("$(printf '%s: %.3f s, dd %.3f s' "$processors" \
      "$(system_median_of "$model-$processors-quendivar")" \
      "$(system_median_of "$model-$processors-dd")")")
  done
  echo "the runs ranged:"
  printf '  %s\n' "${ranges[@]}"
  echo "system time on each number of processors, medians:"
  printf '  %s\n' "${systems[@]}"
  echo "mawk and python agree with quendivar within single precision;" \
    "quendivar wrote the same bytes on every number of processors"
  rm -f by-*.rwx
done

# Runs a command $repeat times, its standard input from file $3, after removing the new files
# $2 each time, and prints the median wall-clock time and the highest peak memory; sets
# $seconds.
measure() {
  local label=$1 new=$2 input=$3 runs=() i start end peak=0 kilobytes
  shift 3
  for ((i = 0; i < repeat; i++)); do
    # shellcheck disable=SC2086 # a list of names
    rm -f $new
    sync
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o peak "$@" <"$input" >/dev/null
    end=$EPOCHREALTIME
    read -r kilobytes <peak
    if [ "$kilobytes" -gt "$peak" ]; then peak=$kilobytes; fi
    runs+=("$(echo "$end - $start" | bc -l)")
  done
  seconds=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(((repeat + 1) / 2))p")
  printf '%-34s %6.3f s %6.1f MiB peak\n' "$label" "$seconds" "$(echo "$peak / 1024" | bc -l)"
}

echo
echo "== sizes instead of factors: the measuring pass before the same rewrite"
printf 'dense.rwx\ny\nby-size.rwx\ny\n=200\n=-100\n=50\n' >answers-sizes
printf 'dense.rwx\ny\nby-factor.rwx\ny\n2\n-1\n0.5\n' >answers-factors
measure "quendivar, factors" by-factor.rwx answers-factors "$quendivar"
f=$seconds
measure "quendivar, sizes" by-size.rwx answers-sizes "$quendivar"
printf 'the measuring pass: %.3f s (%.0f MB/s), the rewrite %.3f s\n' "$(echo "$seconds - $f" | bc -l)" \
  "$(echo "$(stat -c %s dense.rwx) / 1000000 / ($seconds - $f)" | bc -l)" "$f"
rm -f by-size.rwx by-factor.rwx

echo
echo "== over a file of the new name: quendivar renames its new model over it, dd truncates it"
cp dense.rwx replaced.rwx
cp dense.rwx overwritten.rwx
measure "quendivar, replacing a file" "" "$(answers dense.rwx replaced.rwx)" "$quendivar"
measure "dd 256K, over a file" "" /dev/null dd if=dense.rwx of=overwritten.rwx bs=256K status=none
rm -f replaced.rwx overwritten.rwx

echo
zip_count=$((${counts[-1]}))
zip_processors="0-$((zip_count - 1))"
echo "== zipped, on $zip_count processors: zip to zip against unzip -p, a plain run and zip -6" \
  "one after the other, and against pigz -6 of the new model; zip to a plain model, and a" \
  "plain model to zip; median of $repeat rounds, in turn on the same processors"
zip -q -6 dense.zip dense.rwx
for ((round = 0; round < repeat; round++)); do
  time_run quendivar dense.zip by-quendivar.zip "$zip_processors" zip-to-zip
  time_run chain dense.zip by-chain.zip "$zip_processors" zip-chain
  time_run pigz dense-new.rwx by-pigz.gz "$zip_processors" zip-pigz
  time_run quendivar dense.zip by-unpacking.rwx "$zip_processors" zip-to-plain
  time_run quendivar dense.rwx by-packing.zip "$zip_processors" plain-to-zip
done
for label in zip-to-zip zip-chain zip-pigz zip-to-plain plain-to-zip; do
  read -r t peak low high < <(median_of "$label")
  printf '%-14s %6.3f s (%.3f-%.3f) %6.1f MiB peak\n' "$label" "$t" "$low" "$high" "$peak"
done
read -r z _ < <(median_of zip-to-zip)
read -r c _ < <(median_of zip-chain)
read -r g _ < <(median_of zip-pigz)
printf 'zip to zip / the chain: %.3fx; / pigz -6: %.2fx\n' "$(ratio "$z" "$c")" "$(ratio "$z" "$g")"
ours=$(stat -c %s by-quendivar.zip)
theirs=$(stat -c %s by-chain.zip)
printf 'the new archive %d bytes, zip -6 of the new model %d bytes: %+.3f %%\n' "$ours" "$theirs" \
  "$(echo "($ours - $theirs) * 100 / $theirs" | bc -l)"
unzip -p by-quendivar.zip by-quendivar.rwx | cmp - dense-new.rwx
unzip -p by-packing.zip by-packing.rwx | cmp - dense-new.rwx
cmp by-unpacking.rwx dense-new.rwx
echo "each archive's model, and the model unpacked, is the plain run's, byte for byte"
# No file but the new archive: with no file allowed to grow past its size, the run still
# comes out whole.
rm -f by-quendivar.zip
(
  ulimit -f $(((ours + 1023) / 1024))
  "$quendivar" <"$(answers dense.zip by-quendivar.zip)" >/dev/null
)
unzip -tq by-quendivar.zip >/dev/null
echo "zip to zip with no file allowed past $(((ours + 1023) / 1024)) KiB: whole"
rm -f dense.zip by-*.zip by-pigz.gz by-unpacking.rwx chain.rwx chain-out.rwx

echo
echo "== quendivar as the model grows"
for times in 1 4 16; do
  rm -f big.rwx
  for _ in $(seq "$times"); do cat dense.rwx >>big.rwx; done
  measure "quendivar ${times}x" big-out.rwx "$(answers big.rwx big-out.rwx)" "$quendivar"
  measure "plain copy (dd) ${times}x" big-out.rwx /dev/null dd if=big.rwx of=big-out.rwx bs=256K \
    status=none
done
rm -f big.rwx big-out.rwx

echo
echo "== the rewriter in memory, and from a file in the page cache to a new file, its system" \
  "time beside (Google Benchmark)"
"$top/build-bench/bench/rewrite_bench"
