# edit_file writes back in the file's own line ends and encoding.
cp "$FIXTURES/crlf.txt" "$FIXTURES/sjis.txt" "$ROOT/"

probe edit_file '{"path":"@ROOT@/crlf.txt","old_text":"本文の一行目\n","new_text":"本文の一行目\n追記した行\n"}'
expect_ok '@ROOT@/crlf.txt を編集しました'
expect_same_file "$ROOT/crlf.txt" crlf_edited.txt

probe edit_file '{"path":"@ROOT@/sjis.txt","old_text":"一万円","new_text":"二万円（税込）"}'
expect_ok '@ROOT@/sjis.txt を編集しました'
expect_same_file "$ROOT/sjis.txt" sjis_edited.txt

# A character Shift_JIS cannot hold is refused, and the file keeps its bytes.
probe edit_file '{"path":"@ROOT@/sjis.txt","old_text":"請求書","new_text":"請求書😀"}'
expect_error 'Shift_JIS で表せない文字が含まれるため編集を中止しました（ファイルは Shift_JIS です）: 「😀」(U+1F600)'
expect_same_file "$ROOT/sjis.txt" sjis_edited.txt
