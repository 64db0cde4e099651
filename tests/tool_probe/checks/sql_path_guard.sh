# The path guard refuses a database path before SQLite opens anything: exec_sql, which would
# create a missing file, leaves no file behind.
mkdir -p "$ROOT/private"
ln -s "$OUTSIDE/dangling.db" "$ROOT/dangling.db"
probe exec_sql '{"path":"@OUTSIDE@/new.db","sql":"CREATE TABLE t(a)"}'
expect_error '作業ルートの外へのアクセスは拒否されました'
probe --deny "$ROOT/private" exec_sql '{"path":"@ROOT@/private/new.db","sql":"CREATE TABLE t(a)"}'
expect_error '保護されたパス（秘密ファイル/.git/鍵 等）へのアクセスは拒否されました'
probe exec_sql '{"path":"@ROOT@/.env","sql":"CREATE TABLE t(a)"}'
expect_error '保護されたパス（秘密ファイル/.git/鍵 等）へのアクセスは拒否されました'
probe exec_sql '{"path":"@ROOT@/dangling.db","sql":"CREATE TABLE t(a)"}'
expect_error '作業ルートの外へのアクセスは拒否されました'
expect_absent "$OUTSIDE/new.db" "$ROOT/private/new.db" "$ROOT/.env" "$OUTSIDE/dangling.db"

# query_sql reads only existing files, and none of these.
need_program sqlite3
for db in "$OUTSIDE/existing.db" "$ROOT/private/existing.db"; do sqlite3 "$db" 'CREATE TABLE t(a)'; done
probe query_sql '{"path":"@OUTSIDE@/existing.db","sql":"SELECT * FROM t"}'
expect_error '作業ルートの外へのアクセスは拒否されました'
probe --deny "$ROOT/private" query_sql '{"path":"@ROOT@/private/existing.db","sql":"SELECT * FROM t"}'
expect_error '保護されたパス（秘密ファイル/.git/鍵 等）へのアクセスは拒否されました'
probe query_sql '{"path":"@ROOT@/dangling.db","sql":"SELECT 1"}'
expect_error '指定のパスが見つかりません'
expect_absent "$OUTSIDE/dangling.db"
