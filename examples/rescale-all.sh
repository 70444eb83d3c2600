#!/bin/sh
# Rescales every .rwx model in the current folder by the same three factors, each new model
# written beside its original as scaled-NAME.rwx, and says how each run ended. Models named
# scaled-... are left alone, so a second run does not scale them again.
# Usage: sh rescale-all.sh X Y Z    (QUENDIVAR names the program, quendivar by default)
# Exits 0 when every model was rescaled, 1 when any failed.
if [ $# -ne 3 ]; then
  echo "usage: sh rescale-all.sh X Y Z" >&2
  exit 2
fi
program=${QUENDIVAR:-quendivar}
failed=0
for model in *.rwx; do
  case $model in
  scaled-*) continue ;;
  esac
  [ -e "$model" ] || continue
  # The seven answers: the model, y, the new model, y, and the three factors.
  said=$(printf '%s\ny\n%s\ny\n%s\n%s\n%s\n' "$model" "scaled-$model" "$1" "$2" "$3" |
    "$program")
  status=$?
  if [ $status -eq 0 ]; then
    echo "\"$model\": rescaled into \"scaled-$model\""
  else
    # What went wrong is the program's own report, the lines after the factor questions.
    reason=$(printf '%s\n' "$said" | grep -E '^(Unable|That|No file)' | head -n 1)
    echo "\"$model\": failed with exit status $status: $reason"
    failed=1
  fi
done
exit $failed
