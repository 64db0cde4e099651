# read_file on a PDF made by LibreOffice: pages as sections, chosen by name and by range.
convert "$FIXTURES/documents/three_pages.html" pdf:writer_pdf_Export

probe read_file '{"path":"@ROOT@/three_pages.pdf","sections":["p.3","p.7"]}'
expect_ok $'注意: 指定した区切りのうち見つからなかったもの: p.7\n--- p.3 ---\n三ページ目の合計'
probe read_file '{"path":"@ROOT@/three_pages.pdf","sections":["p.2-3"]}'
expect_ok $'--- p.2 ---\n二ページ目の請求額\n--- p.3 ---\n三ページ目の合計'
probe read_file '{"path":"@ROOT@/three_pages.pdf","sections":["p.9"]}'
expect_error '指定した区切り（p.9）は見つかりませんでした。この文書の区切り: p.1, p.2, p.3'
