#!/bin/sh
# The plug-in shows a host exactly the five exports, and carries its version note.
set -eu
lib=$1
exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
if [ "$exports" != "ModulChanged ModulCreate ModulFree ModulNr ModulSaveChanges " ]; then
  echo "unexpected exports: $exports"
  exit 1
fi
readelf -n "$lib" | grep -q '"OriginalFilename":"Pinvale"' || { echo "no version note"; exit 1; }
echo "exports and version note ok"
