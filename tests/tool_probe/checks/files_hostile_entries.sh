# Links, special files, odd names and the data folder, as a hostile checkout or model would
# use them: each is refused or handled safely, nothing outside the root is read or changed, and
# no call hangs (every call runs under a time limit, far above a call's work on a busy machine).
need_program mkfifo mknod setpriv sqlite3
REAL_PROBE=$PROBE
cat >"$RUN/probe-with-limit" <<WRAP
#!/usr/bin/env bash
exec timeout 300 "$REAL_PROBE" "\$@"
WRAP
chmod +x "$RUN/probe-with-limit"
PROBE=$RUN/probe-with-limit
PROTECTED='保護されたパス（秘密ファイル/.git/鍵 等）へのアクセスは拒否されました'
SPECIAL='通常のファイルではない（パイプ・デバイス等）ためアクセスは拒否されました'
HARD_LINK='別の名前（ハードリンク）を持つファイルのため書き込みは拒否されました'
READ_ONLY='読み取り専用のファイルのため書き込みは拒否されました'
OUTSIDE_TEXT='作業ルートの外へのアクセスは拒否されました'

# A link to a file outside: read_file refuses it, search_files never reads it, list_dir shows no
# size for it.
printf 'TOKEN=outside-secret\n' >"$OUTSIDE/notes.txt"
printf 'TOKEN=inside\n' >"$ROOT/plain.txt"
ln -s "$OUTSIDE/notes.txt" "$ROOT/leak.txt"
probe read_file '{"path":"@ROOT@/leak.txt"}'
expect_error "$OUTSIDE_TEXT"
probe search_files '{"path":"@ROOT@","pattern":"TOKEN"}'
[[ "$out" == *inside* ]] || fail "search_files missed the plain file: $out"
[[ "$out" != *outside-secret* ]] || fail "search_files read through a link: $out"
probe list_dir '{"path":"@ROOT@"}'
[[ "$out" == *"f leak.txt"$'\n'* ]] && [[ "$out" != *"leak.txt ("* ]] ||
  fail "list_dir showed the link's target: $out"
rm "$ROOT/leak.txt"

# A NUL byte in a new name is refused before anything is made.
for name in 'id_rsa\u0000' '.git\u0000' 'ok\u0000.txt'; do
  probe write_file "{\"path\":\"@ROOT@/$name\",\"content\":\"x\"}"
  expect_error "$PROTECTED"
done
expect_absent "$ROOT/id_rsa" "$ROOT/.git" "$ROOT/ok"
probe create_dir '{"path":"@ROOT@/.ssh\u0000"}'
expect_error "$PROTECTED"
expect_absent "$ROOT/.ssh"

# Protected names in any letter case, and common credential files.
for name in .GIT/config .Ssh/key .netrc .git-credentials .pgpass .npmrc .pypirc \
  .kube/config .docker/config.json id_rsa_work; do
  probe write_file "{\"path\":\"@ROOT@/$name\",\"content\":\"x\"}"
  expect_error "$PROTECTED"
done

# FIFOs and device nodes: refused at once, by what they are, by readers and writers alike;
# skipped by the search.
mkdir "$ROOT/special"
mkfifo "$ROOT/special/pipe"
mknod "$ROOT/special/zero" c 1 5
printf 'TOKEN=beside\n' >"$ROOT/special/beside.txt"
for name in pipe zero; do
  probe read_file "{\"path\":\"@ROOT@/special/$name\"}"
  expect_error "$SPECIAL"
  probe edit_file "{\"path\":\"@ROOT@/special/$name\",\"old_text\":\"a\",\"new_text\":\"b\"}"
  expect_error "$SPECIAL"
  probe query_sql "{\"path\":\"@ROOT@/special/$name\",\"sql\":\"SELECT 1\"}"
  expect_error "$SPECIAL"
  probe exec_sql "{\"path\":\"@ROOT@/special/$name\",\"sql\":\"CREATE TABLE t(a)\"}"
  expect_error "$SPECIAL"
  probe docx_find "{\"path\":\"@ROOT@/special/$name\",\"query\":\"a\"}"
  [ "$rc" -eq 1 ] || fail "docx_find on $name: exit code $rc"
  probe search_files "{\"path\":\"@ROOT@/special/$name\",\"pattern\":\"a\"}"
  expect_error "$SPECIAL"
done
probe search_files '{"path":"@ROOT@/special","pattern":"TOKEN"}'
[[ "$out" == *beside* ]] || fail "search_files over special files: rc $rc: $out"

# Ignore files that are links, FIFOs or devices are not read; the walk ends.
mkdir "$ROOT/ignores"
ln -s /dev/zero "$ROOT/ignores/.gitignore"
mkfifo "$ROOT/ignores/.ignore"
touch "$ROOT/ignores/kept.txt"
probe list_dir '{"path":"@ROOT@/ignores"}'
[[ "$out" == *kept.txt* ]] || fail "list_dir over odd ignore files: rc $rc: $out"
rm -rf "$ROOT/ignores" "$ROOT/special"

# Nor above the root: a FIFO .ignore and a .gitignore linked to rules outside.
mkfifo "$SCRATCH/.ignore"
printf '*.txt\n' >"$OUTSIDE/rules"
ln -s "$OUTSIDE/rules" "$SCRATCH/.gitignore"
probe list_dir '{"path":"@ROOT@"}'
[[ "$out" == *plain.txt* ]] || fail "list_dir under odd ignore files above the root: rc $rc: $out"
rm "$SCRATCH/.ignore" "$SCRATCH/.gitignore"

# A .git file naming a folder outside: its info/exclude is not read.
mkdir -p "$ROOT/wt" "$OUTSIDE/gitdir/info"
printf 'gitdir: %s\n' "$OUTSIDE/gitdir" >"$ROOT/wt/.git"
printf 'shown.txt\n' >"$OUTSIDE/gitdir/info/exclude"
touch "$ROOT/wt/shown.txt"
probe list_dir '{"path":"@ROOT@/wt"}'
expect_ok 'f shown.txt (0 B)'
rm -rf "$ROOT/wt"

# A hard link to a file outside: readable, never written.
printf 'keep' >"$OUTSIDE/linked.txt"
ln "$OUTSIDE/linked.txt" "$ROOT/linked.txt"
probe read_file '{"path":"@ROOT@/linked.txt"}'
expect_ok 'keep'
probe edit_file '{"path":"@ROOT@/linked.txt","old_text":"keep","new_text":"gone"}'
expect_error "$HARD_LINK"
probe write_file '{"path":"@ROOT@/linked.txt","content":"gone"}'
expect_error "$HARD_LINK"
sqlite3 "$OUTSIDE/linked.db" 'CREATE TABLE t(a)'
ln "$OUTSIDE/linked.db" "$ROOT/linked.db"
probe exec_sql '{"path":"@ROOT@/linked.db","sql":"INSERT INTO t VALUES (1)"}'
expect_error "$HARD_LINK"
expect_bytes "$OUTSIDE/linked.txt" 'keep'
[ "$(sqlite3 "$OUTSIDE/linked.db" 'SELECT count(*) FROM t')" = 0 ] || fail "linked.db changed"

# The data folder is denied even inside a root.
probe --data "$ROOT/data" list_dir '{"path":"@ROOT@"}'
probe --data "$ROOT/data" exec_sql '{"path":"@ROOT@/data/zor.db","sql":"CREATE TABLE x(a)"}'
expect_error "$PROTECTED"
probe --data "$ROOT/data" delete_path '{"path":"@ROOT@/data"}'
expect_error "$PROTECTED"
[ -f "$ROOT/data/zor.db" ] || fail "the data folder lost its store"
rm -rf "$ROOT/data"

# A name of 255 bytes can be written and edited.
long=$(printf 'n%.0s' {1..251}).txt
probe write_file "{\"path\":\"@ROOT@/$long\",\"content\":\"a\"}"
expect_ok "@ROOT@/$long に 1 バイト書き込みました"
probe edit_file "{\"path\":\"@ROOT@/$long\",\"old_text\":\"a\",\"new_text\":\"b\"}"
expect_ok "@ROOT@/$long を編集しました"
expect_bytes "$ROOT/$long" 'b'

# A mixed-ending file keeps each untouched line's ending.
printf 'one\r\ntwo\nthree\r\n' >"$ROOT/mixed.txt"
probe edit_file '{"path":"@ROOT@/mixed.txt","old_text":"two","new_text":"2"}'
expect_ok '@ROOT@/mixed.txt を編集しました'
expect_bytes "$ROOT/mixed.txt" $'one\r\n2\nthree\r\n'

# setuid and setgid bits are not carried onto a rewritten file.
printf 'x' >"$ROOT/tool.sh"
chmod 6755 "$ROOT/tool.sh"
probe write_file '{"path":"@ROOT@/tool.sh","content":"y"}'
expect_ok '@ROOT@/tool.sh に 1 バイト書き込みました'
[ "$(stat -c %a "$ROOT/tool.sh")" = 755 ] || fail "mode is $(stat -c %a "$ROOT/tool.sh")"

# A file the user may not write is refused, not replaced (checked as an unprivileged user).
chmod 0777 "$SCRATCH" "$ROOT" "$RUN"
printf 'keep' >"$ROOT/readonly.txt"
chmod 0444 "$ROOT/readonly.txt"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
for call in 'write_file {"path":"@ROOT@/readonly.txt","content":"gone"}' \
  'edit_file {"path":"@ROOT@/readonly.txt","old_text":"keep","new_text":"gone"}'; do
  tool=${call%% *}
  arguments=${call#* }
  arguments=${arguments//@ROOT@/$ROOT}
  as_nobody "$REAL_PROBE" --root "$ROOT" --data "$RUN/nobody-data" "$tool" "$arguments" \
    >"$RUN/nobody.out" 2>&1
  grep -qF "$READ_ONLY" "$RUN/nobody.out" || fail "$tool on a read-only file: $(cat "$RUN/nobody.out")"
done
expect_bytes "$ROOT/readonly.txt" 'keep'
