#!/bin/sh
# Rescales every model in the current folder, .rwx and .zip in any case, by the same three
# factors, each new model written beside its original as scaled-NAME, and says how each run
# ended: for a run that failed, the program's own report. Models named scaled-... are left
# alone, so a second run does not scale them again. A summary line ends the list.
# Usage: sh rescale-all.sh X Y Z    (QUENDIVAR names the program, quendivar by default)
# Exits 0 when every model was rescaled, 1 when any failed, 2 when it cannot start.
usage="usage: sh rescale-all.sh X Y Z, three factors separated by spaces, such as 2 2 2 or 1.5 1.5 1.5"
if [ $# -ne 3 ]; then
  echo "$usage" >&2
  exit 2
fi
program=${QUENDIVAR:-quendivar}
if ! command -v "$program" >/dev/null 2>&1; then
  echo "rescale-all.sh: there is no program \"$program\"; set QUENDIVAR to it" >&2
  exit 2
fi
newline='
'
rescaled=0
failed=0
for model in *; do
  case $model in
  scaled-*) continue ;;
  *.[rR][wW][xX] | *.[zZ][iI][pP]) ;;
  *) continue ;;
  esac
  [ -f "$model" ] || continue
  case $model in
  *"$newline"*)
    # The program reads a name as one line, so this one cannot be given to it.
    echo "\"$model\": not rescaled, its name holds a line break"
    failed=$((failed + 1))
    continue
    ;;
  esac
  # The seven answers: the model, y, the new model, y, and the three factors.
  said=$(printf '%s\ny\n%s\ny\n%s\n%s\n%s\n' "$model" "scaled-$model" "$1" "$2" "$3" |
    "$program")
  status=$?
  if [ $status -eq 0 ]; then
    rescaled=$((rescaled + 1))
    echo "\"$model\": rescaled into \"scaled-$model\""
  else
    failed=$((failed + 1))
    echo "\"$model\": not rescaled, exit status $status"
  fi
  # What the program said that matters here: a refusal of a name, a note on a factor it could
  # not use and, after a size, the line saying why ("That size ..."), and a failure report,
  # all its lines up to the wait for Enter.
  printf '%s\n' "$said" | awk '
    /^(Unable to |No file names)/ { report = 1 }
    /^Press Enter to exit/ { report = 0 }
    (report && NF) || /^(That |Uh\.\.\.\.sorry)/ { print "  " $0 }'
done
echo "$rescaled rescaled, $failed failed"
[ $failed -eq 0 ]
