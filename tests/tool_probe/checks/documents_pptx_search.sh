# search_files inside a PPTX made by LibreOffice: matches come from their slides.
convert "$FIXTURES/documents/deck.fodp" pptx
printf '合計はまだです\n' >"$ROOT/memo.txt"

probe search_files '{"path":"@ROOT@","pattern":"合計","context_lines":1}'
expect_ok_file search_deck.txt
probe search_files '{"path":"@ROOT@/deck.pptx","pattern":"前年比","context_lines":0}'
expect_ok $'1件マッチ（1ファイル）\ndeck.pptx#スライド 2\n    2: 前年比 5% 増'
