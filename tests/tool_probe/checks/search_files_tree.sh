# search_files over a folder: grouping under each file with context, Shift_JIS and UTF-16 files,
# and the files the walk leaves out.
cp -R "$FIXTURES/search_tree/." "$ROOT/"
# Made here rather than kept in the repository, where git itself would obey them.
printf 'ignored.txt\n' >"$ROOT/.gitignore"
printf '合計 (ignored)\n' >"$ROOT/ignored.txt"
mkdir -p "$ROOT/node_modules/pkg"
printf '合計 (dependency)\n' >"$ROOT/node_modules/pkg/index.txt"

probe search_files '{"path":"@ROOT@","pattern":"合計","context_lines":1}'
expect_ok_file search_tree.txt

# One file named directly; case folding is on unless asked off.
probe search_files '{"path":"@ROOT@/notes/budget.txt","pattern":"LINE 1[12]$","context_lines":0}'
expect_ok $'2件マッチ（1ファイル）\nbudget.txt\n   11: line 11\n   12: line 12'
