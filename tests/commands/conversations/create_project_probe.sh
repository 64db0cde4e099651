#!/bin/sh
# create_project_probe.sh PROBE: creates a project through a relative link to a new folder and
# prints "ok REPLY" when the reply holds the folder's real path and its settings file holds
# exactly schema_version 1.
set -e
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
mkdir "$d/real"
ln -s real "$d/link"
cd "$d"
out=$("$1" create_project '{"name":"n","rootPath":"link"}')
printf '{\n  "schema_version": 1\n}' | cmp -s - real/.tarn-agent/settings.local.json
want="\"root_path\":\"$(pwd -P)/real\""
if test "${out#*"$want"}" != "$out"; then
  echo "ok $out"
fi
