# write_file, then read_file windows and the size limit.
probe write_file '{"path":"@ROOT@/three.txt","content":"one\ntwo\nthree\n"}'
expect_ok '@ROOT@/three.txt に 14 バイト書き込みました'
expect_bytes "$ROOT/three.txt" $'one\ntwo\nthree\n'

probe read_file '{"path":"@ROOT@/three.txt","offset":2,"limit":1}'
expect_ok $'two\n（行 2–2 を表示 / 全 3 行）'
probe read_file '{"path":"@ROOT@/three.txt"}'
expect_ok $'one\ntwo\nthree'

# One byte over 32 MiB is refused before anything is read; exactly 32 MiB is read.
truncate -s 33554433 "$ROOT/big.bin"
probe read_file '{"path":"@ROOT@/big.bin","limit":1}'
expect_error 'ファイルが大きすぎます（32.0 MB / 上限 32.0 MB）。読み込むと長時間かかるため中止しました。必要なら分割してから読んでください。'
truncate -s 33554432 "$ROOT/big.bin"
probe read_file '{"path":"@ROOT@/big.bin","limit":0}'
expect_ok_run

