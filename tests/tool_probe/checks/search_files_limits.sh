# search_files stops at 100 matches, whether there are exactly 100 or more; a pattern that is
# no regular expression fails.
for count in 100 101; do
  for ((i = 1; i <= count; i++)); do echo "hit $i"; done >"$ROOT/hits_$count.txt"
done

probe search_files '{"path":"@ROOT@/hits_100.txt","pattern":"^hit","context_lines":0}'
expect_ok_file search_hits_100.txt
probe search_files '{"path":"@ROOT@/hits_101.txt","pattern":"^hit","context_lines":0}'
expect_ok_file search_hits_101.txt

probe search_files '{"path":"@ROOT@","pattern":"("}'
expect_error '検索パターン `(` を正規表現として解釈できません: missing ): ('
