# move_path never replaces; delete_path removes a whole tree.
printf 'from' >"$ROOT/from.txt"
printf 'keep' >"$ROOT/taken.txt"
probe move_path '{"from":"@ROOT@/from.txt","to":"@ROOT@/taken.txt"}'
expect_error '移動先 @ROOT@/taken.txt は既に在ります。別の名前を指定してください'
expect_bytes "$ROOT/taken.txt" keep
expect_bytes "$ROOT/from.txt" from

probe move_path '{"from":"@ROOT@/from.txt","to":"@ROOT@/moved.txt"}'
expect_ok '@ROOT@/from.txt を @ROOT@/moved.txt へ移動しました'
expect_bytes "$ROOT/moved.txt" from
expect_absent "$ROOT/from.txt"

# A tree with a nested folder and a link to a file outside: the link goes, its target stays.
mkdir -p "$ROOT/tree/a/b"
printf 'x' >"$ROOT/tree/a/b/deep.txt"
printf 'y' >"$ROOT/tree/top.txt"
printf 'target' >"$OUTSIDE/target.txt"
ln -s "$OUTSIDE/target.txt" "$ROOT/tree/a/link"
probe delete_path '{"path":"@ROOT@/tree"}'
expect_ok '@ROOT@/tree を削除しました'
expect_absent "$ROOT/tree"
expect_bytes "$OUTSIDE/target.txt" target

probe delete_path '{"path":"@ROOT@/tree"}'
expect_error '指定のパスが見つかりません'
