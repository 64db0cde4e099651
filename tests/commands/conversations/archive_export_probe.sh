#!/bin/sh
# archive_export_probe.sh PROBE: creates a conversation, archives it and exports the archive in
# one data folder, then prints "ok REPLY" when the archive file beside the store holds it and
# the store no longer does (both read with the sqlite3 shell).
set -e
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
id=$("$1" --data "$d" create_conversation '{}' | sed 's/^{"id":"\([0-9A-Z]*\)".*/\1/')
"$1" --data "$d" set_conversation_archived "{\"convId\":\"$id\",\"archived\":true}" >/dev/null
out=$("$1" --data "$d" export_archived_conversations '{}')
vault="$d/ai.tarnagent.desktop/vault"
year=$(date -u +%Y)
test "$(sqlite3 "$vault/archive-$year.db" 'SELECT id FROM conversations')" = "$id"
test "$(sqlite3 "$vault/zor.db" "SELECT count(*) FROM conversations WHERE id='$id'")" = 0
echo "ok $out"
