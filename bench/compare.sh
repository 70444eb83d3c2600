#!/usr/bin/env bash
# Times quendivar on a large generated model against a plain copy of the same model (dd with
# 256 KiB blocks, the read/write loop any program pays for, and cat, which copies in the
# kernel) and against what users would use instead: an awk one-liner (mawk) and a plain
# Python script. Then quendivar on 1, 2, 4 and 8 processors (taskset; it starts one thread per
# processor it may use, at most 8), on a model without vertex lines, and at 1x, 4x and 16x the
# size, to show time growing linearly and memory staying flat; and with sizes for answers, the
# measuring pass they need before the rewrite. Its system time is mostly the
# kernel finding page cache for the new file, as the plain copy's shows.
# Each figure is the median of REPEAT runs (default 5), taken side by side.
# Usage: [REPEAT=n] bench/compare.sh [megabytes, default 100]
# The archive path is timed against unzip, a plain run and zip done one after the other.
# (needs python3, mawk, bc, taskset, /usr/bin/time, zip, unzip and Google Benchmark)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
megabytes=${1:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/quendivar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUENDIVAR_TESTS=OFF \
  -DQUENDIVAR_BENCHMARKS=ON >/dev/null
cmake --build "$top/build-bench" -j4 >/dev/null
quendivar="$top/build-bench/quendivar"

python3 "$here/generate_model.py" "$work/dense.rwx" "$megabytes"
python3 "$here/generate_model.py" "$work/plain.rwx" "$megabytes" --no-vertices
echo "$(nproc) processors; dense model $(stat -c %s "$work/dense.rwx") bytes," \
  "$(grep -c '^Vertex' "$work/dense.rwx") vertex lines"

# Runs a command $REPEAT times (default 5) and prints the median wall-clock time, the MB/s of
# model it makes, the highest peak memory and the median run's user and system time. Sets
# $seconds for the caller.
repeat=${REPEAT:-5}
measure() {
  local label=$1 model=$2
  shift 2
  local runs=() i start end kilobytes user system peak=0 bytes
  for ((i = 0; i < repeat; i++)); do
    start=$(date +%s.%N)
    /usr/bin/time -f '%M %U %S' -o "$work/time" "$@"
    end=$(date +%s.%N)
    read -r kilobytes user system <"$work/time"
    if [ "$kilobytes" -gt "$peak" ]; then peak=$kilobytes; fi
    runs+=("$(echo "$end - $start" | bc -l) $user $system")
  done
  read -r seconds user system < <(printf '%s\n' "${runs[@]}" | sort -n |
    sed -n "$(((repeat + 1) / 2))p")
  bytes=$(stat -c %s "$model")
  printf '%-24s %6.3f s %7.1f MB/s %6.1f MiB peak %6.2f s user %5.2f s system\n' "$label" \
    "$seconds" "$(echo "$bytes / 1000000 / $seconds" | bc -l)" \
    "$(echo "$peak / 1024" | bc -l)" "$user" "$system"
}

run_quendivar() {
  (cd "$work" && printf '%s\ny\n%s\ny\n2\n-1\n0.5\n' "$1" "$2" | "$quendivar" >/dev/null)
}
# quendivar allowed on the first $1 processors only.
run_quendivar_on() {
  local processors=$1
  shift
  taskset -c "0-$((processors - 1))" bash -c 'run_quendivar "$@"' _ "$@"
}
run_dd() {
  dd if="$work/$1" of="$work/$2" bs=256K status=none
}
run_awk() {
  mawk -v x=2 -v y=-1 -v z=0.5 '($1 == "Vertex" || $1 == "VertexExt") && NF >= 4 {
    $2 = sprintf("%.8f", $2 * x); $3 = sprintf("%.8f", $3 * y); $4 = sprintf("%.8f", $4 * z) }
    $1 == "Quad" && NF >= 5 && x * y * z < 0 { t = $3; $3 = $5; $5 = t }
    { print }' "$work/$1" >"$work/$2"
}
export -f run_quendivar run_quendivar_on run_awk run_dd
export work quendivar

echo
echo "== the same model, the same factors (2, -1, 0.5); median of $repeat runs each"
measure "quendivar" "$work/dense.rwx" bash -c 'run_quendivar dense.rwx by-quendivar.rwx'
q=$seconds
measure "quendivar, 1 processor" "$work/dense.rwx" bash -c 'run_quendivar_on 1 dense.rwx by-one.rwx'
q1=$seconds
cmp "$work/by-quendivar.rwx" "$work/by-one.rwx"
measure "plain copy (dd 256K)" "$work/dense.rwx" bash -c 'run_dd dense.rwx copy.rwx'
d=$seconds
measure "plain copy (cat)" "$work/dense.rwx" bash -c 'cat "$work/dense.rwx" > "$work/copy.rwx"'
measure "awk one-liner (mawk)" "$work/dense.rwx" bash -c 'run_awk dense.rwx by-awk.rwx'
a=$seconds
measure "python script" "$work/dense.rwx" python3 "$here/scale_model.py" "$work/dense.rwx" \
  "$work/by-python.rwx" 2 -1 0.5
p=$seconds
ratio() { echo "$1 / $2" | bc -l; }
printf 'quendivar / dd: %.2fx   on 1 processor / dd: %.2fx   awk / quendivar: %.1fx   python / quendivar: %.1fx\n' \
  "$(ratio "$q" "$d")" "$(ratio "$q1" "$d")" "$(ratio "$a" "$q")" "$(ratio "$p" "$q")"
python3 "$here/agree.py" "$work/by-quendivar.rwx" "$work/by-awk.rwx"
python3 "$here/agree.py" "$work/by-quendivar.rwx" "$work/by-python.rwx"
echo "awk and python agree with quendivar within single precision;" \
  "quendivar on 1 processor wrote the same bytes as on all"
rm -f "$work/by-awk.rwx" "$work/by-python.rwx" "$work/by-one.rwx"

echo
echo "== sizes instead of factors: the measuring pass before the same rewrite"
run_sized() {
  (cd "$work" && printf '%s\ny\n%s\ny\n=200\n=-100\n=50\n' "$1" "$2" | "$quendivar" >/dev/null)
}
export -f run_sized
measure "quendivar, sizes" "$work/dense.rwx" bash -c 'run_sized dense.rwx by-size.rwx'
printf 'the measuring pass: %.3f s (%.0f MB/s), the rewrite %.3f s\n' "$(echo "$seconds - $q" | bc -l)" \
  "$(echo "$(stat -c %s "$work/dense.rwx") / 1000000 / ($seconds - $q)" | bc -l)" "$q"
rm -f "$work/by-size.rwx"

echo
echo "== quendivar on 1, 2, 4 and 8 processors"
for processors in 1 2 4 8; do
  if [ "$processors" -le "$(nproc)" ]; then
    measure "quendivar, $processors" "$work/dense.rwx" \
      bash -c "run_quendivar_on $processors dense.rwx by-some.rwx"
    cmp "$work/by-quendivar.rwx" "$work/by-some.rwx"
  fi
done
rm -f "$work/by-some.rwx"

echo
echo "== zipped: the archive path against unzip, a plain run and zip, one after the other"
(cd "$work" && zip -q dense.zip dense.rwx)
run_chain() {
  cd "$work" && unzip -p dense.zip dense.rwx >chain.rwx && run_quendivar chain.rwx chain-out.rwx &&
    rm -f chain.zip && zip -q chain.zip chain-out.rwx
}
export -f run_chain
measure "quendivar, zip to zip" "$work/dense.zip" bash -c 'run_quendivar dense.zip by-archive.zip'
z=$seconds
measure "unzip -p, quendivar, zip" "$work/dense.zip" bash -c run_chain
printf 'chain / quendivar: %.2fx\n' "$(ratio "$seconds" "$z")"
unzip -p "$work/by-archive.zip" by-archive.rwx | cmp - "$work/by-quendivar.rwx"
echo "the archive's model is the plain run's, byte for byte"
rm -f "$work"/dense.zip "$work"/by-archive.zip "$work"/chain*

echo
echo "== a model with no vertex lines"
measure "quendivar" "$work/plain.rwx" bash -c 'run_quendivar plain.rwx plain-out.rwx'
q=$seconds
measure "plain copy (dd 256K)" "$work/plain.rwx" bash -c 'run_dd plain.rwx copy.rwx'
printf 'quendivar / dd: %.2fx\n' "$(ratio "$q" "$seconds")"
rm -f "$work/plain.rwx" "$work/plain-out.rwx"

echo
echo "== quendivar as the model grows"
for times in 1 4 16; do
  rm -f "$work/big.rwx" "$work/big-out.rwx"
  for _ in $(seq "$times"); do cat "$work/dense.rwx" >>"$work/big.rwx"; done
  measure "quendivar ${times}x" "$work/big.rwx" bash -c 'run_quendivar big.rwx big-out.rwx'
  measure "plain copy (dd) ${times}x" "$work/big.rwx" bash -c 'run_dd big.rwx big-out.rwx'
done

echo
echo "== in-memory rewriter (Google Benchmark)"
"$top/build-bench/bench/rewrite_bench"
