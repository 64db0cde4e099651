# exec_sql creates and fills a database that the sqlite3 shell reads back; query_sql renders
# tables, the empty answer and the 200-row cut.
need_program sqlite3
db=$ROOT/data/clients.db
mkdir -p "$ROOT/data"

probe exec_sql '{"path":"@ROOT@/data/clients.db","sql":"CREATE TABLE clients(id INTEGER PRIMARY KEY, name TEXT, score REAL, photo BLOB)"}'
expect_ok '完了（0 行）'
probe exec_sql '{"path":"@ROOT@/data/clients.db","sql":"INSERT INTO clients(name, score, photo) VALUES (?1, ?2, x'"'"'0102'"'"'), (?3, NULL, NULL)","params":["田中",1.5,"鈴木"]}'
expect_ok '完了（2 行）'
shell=$(sqlite3 "$db" 'SELECT id, name, quote(score), hex(photo) FROM clients ORDER BY id')
[ "$shell" = $'1|田中|1.5|0102\n2|鈴木|NULL|' ] || fail "the sqlite3 shell reads back: $shell"

probe query_sql '{"path":"@ROOT@/data/clients.db","sql":"SELECT * FROM clients ORDER BY id"}'
expect_ok $'2 行\nid | name | score | photo\n1 | 田中 | 1.5 | <2 バイト>\n2 | 鈴木 | NULL | NULL'
probe query_sql '{"path":"@ROOT@/data/clients.db","sql":"SELECT name FROM clients WHERE name LIKE ?1","params":["%佐藤%"]}'
expect_ok '0 行'

# A read-only statement given to exec_sql is answered like query_sql.
probe exec_sql '{"path":"@ROOT@/data/clients.db","sql":"SELECT count(*) AS n FROM clients"}'
expect_ok $'1 行\nn\n2'

# query_sql opens read-only: a write fails and leaves the database as it was.
before=$(sha256sum <"$db")
probe query_sql '{"path":"@ROOT@/data/clients.db","sql":"DELETE FROM clients"}'
expect_error 'query_sql は読み取り専用です。書き込むなら exec_sql を使ってください'
[ "$(sha256sum <"$db")" = "$before" ] || fail "query_sql changed the database"

rows='WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?1) SELECT x FROM c'
probe query_sql '{"path":"@ROOT@/data/clients.db","sql":"'"$rows"'","params":[201]}'
expect_ok_file sql_201_rows.txt
probe query_sql '{"path":"@ROOT@/data/clients.db","sql":"'"$rows"'","params":[200]}'
expect_ok "$(head -n 202 "$EXPECTED/sql_201_rows.txt")"
