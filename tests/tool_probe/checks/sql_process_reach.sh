# What the SQL tools refuse because it reaches beyond their own connection, and the time limit
# that ends an endless statement with its change rolled back.
need_program sqlite3
sqlite3 "$ROOT/main.db" 'CREATE TABLE t(a); INSERT INTO t VALUES (1);'

for tool in query_sql exec_sql; do
  for pragma in 'hard_heap_limit=1' 'soft_heap_limit=1' "temp_store_directory='/tmp'" \
    "data_store_directory='/tmp'" 'threads=8' 'shrink_memory' 'HARD_HEAP_LIMIT'; do
    probe "$tool" "{\"path\":\"@ROOT@/main.db\",\"sql\":\"PRAGMA $pragma\"}"
    expect_error 'SQL を解釈できません: not authorized'
  done
  for call in "fts3_tokenizer('simple')" "FTS3_TOKENIZER('x', X'00')"; do
    probe "$tool" "{\"path\":\"@ROOT@/main.db\",\"sql\":\"SELECT $call\"}"
    expect_error_prefix 'SQL を解釈できません: not authorized to use function: '
  done
  # A pragma of the connection itself still runs.
  probe "$tool" '{"path":"@ROOT@/main.db","sql":"PRAGMA user_version"}'
  expect_ok $'1 行\nuser_version\n0'
done

# An endless recursive statement ends at the time limit in both tools; nothing is kept.
before=$(sha256sum <"$ROOT/main.db")
endless='WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) '
"$PROBE" --root "$ROOT" query_sql "{\"path\":\"$ROOT/main.db\",\"sql\":\"${endless}SELECT count(*) FROM n\"}" \
  >"$RUN/query.out" 2>&1 &
query=$!
probe exec_sql "{\"path\":\"@ROOT@/main.db\",\"sql\":\"INSERT INTO t ${endless}SELECT count(*) FROM n\"}"
expect_error 'SQL の実行に失敗しました: 時間の上限 30 秒を超えたため中止しました（変更は取り消されました）'
wait "$query"
grep -qxF 'error: 行の読み出しに失敗しました: 時間の上限 30 秒を超えたため中止しました（変更は取り消されました）' \
  "$RUN/query.out" || fail "query_sql: $(cat "$RUN/query.out")"
[ "$(sqlite3 "$ROOT/main.db" 'PRAGMA integrity_check')" = ok ] || fail "main.db is damaged"
[ "$(sqlite3 "$ROOT/main.db" 'SELECT count(*) FROM t')" = 1 ] || fail "the insert was kept"
[ "$before" = "$(sha256sum <"$ROOT/main.db")" ] || fail "main.db changed"
