# Statements and parameters the SQL tools refuse, and files they must not reach.
probe exec_sql '{"path":"@ROOT@/main.db","sql":"CREATE TABLE t(a, b)"}'
expect_ok '完了（0 行）'

for tool in query_sql exec_sql; do
  probe "$tool" '{"path":"@ROOT@/main.db","sql":"SELECT 1; SELECT 2"}'
  expect_error '1 回に実行できるのは 1 文だけです。分けて呼んでください'
  probe "$tool" '{"path":"@ROOT@/main.db","sql":"SELECT ?1, ?2","params":[1]}'
  expect_error 'SQL の実行に失敗しました: Wrong number of parameters passed to query. Got 1, needed 2'
  probe "$tool" '{"path":"@ROOT@/main.db","sql":"SELECT ?1","params":[1,2,3]}'
  expect_error 'SQL の実行に失敗しました: Wrong number of parameters passed to query. Got 2, needed 1'
  probe "$tool" '{"path":"@ROOT@/main.db","sql":"SELECT ?1","params":[[1,2]]}'
  expect_error 'params には文字列・数値・真偽・null だけを渡してください: [1,2]'
done

# No other database file can be reached from inside a statement. ATTACH changes no file, so
# exec_sql runs it on the query path too.
for tool in query_sql exec_sql; do
  probe "$tool" '{"path":"@ROOT@/main.db","sql":"ATTACH '"'"'@OUTSIDE@/attached.db'"'"' AS other"}'
  expect_error '行の読み出しに失敗しました: too many attached databases - max 0'
done
probe exec_sql '{"path":"@ROOT@/main.db","sql":"VACUUM INTO '"'"'@OUTSIDE@/copy.db'"'"'"}'
expect_error 'SQL の実行に失敗しました: too many attached databases - max 0'
expect_absent "$OUTSIDE/attached.db" "$OUTSIDE/copy.db"
