#!/usr/bin/env bash
# The schema check of the JSON documents that the Windows build's json_tests
# kept (json/json_check.h), run by the host's python3-jsonschema and jq: a
# program under wine cannot wait for a host program, so the check that the
# Linux build makes inside each test is made here, on all of them at once.
# Each directory below documents_dir is named for a schema in schema_dir.
#   json_documents.sh validate.py schema_dir documents_dir
set -u
validate=$1 schemas=$2 documents=$3
if ! /usr/bin/python3 -c "import jsonschema" 2>/dev/null; then
  if [ "${CI:-}" = true ]; then
    echo "missing (python3): python3-jsonschema is not installed"
    exit 1
  fi
  echo "skipped (python3): python3-jsonschema is not installed"
  exit 77
fi
status=0 count=0
for dir in "$documents"/*/; do
  [ -d "$dir" ] || continue
  schema=$(basename "$dir")
  files=("$dir"*.json)
  [ -e "${files[0]}" ] || continue
  count=$((count + ${#files[@]}))
  /usr/bin/python3 "$validate" "$schemas/$schema" "${files[@]}" || status=1
  for f in "${files[@]}"; do
    jq -e 'type == "object"' "$f" >/dev/null || { echo "jq cannot read $f"; status=1; }
  done
done
if [ "$count" -eq 0 ]; then
  echo "no documents in $documents"
  exit 1
fi
echo "$count documents checked"
exit $status
