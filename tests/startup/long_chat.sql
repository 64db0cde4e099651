-- One conversation of 10,000 messages and 1,000 tool events, in a store a first start made
-- (its first project holds it): messages of 300-600 bytes of mixed Japanese, English and
-- Markdown (about 4.5 MB), one tool event after every tenth, each with its trace. Written by
-- long_chat_check.sh and by bench/window_start_bench.
BEGIN;
INSERT INTO conversations(id, title, project_id, created_at, updated_at)
  VALUES ('long-chat', '長い会話', (SELECT id FROM projects ORDER BY created_at LIMIT 1),
          '2026-01-01T00:00:00Z', '2027-01-01T00:00:00Z');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO messages(id, conversation_id, author, text, created_at, model)
  SELECT printf('m%05d', i), 'long-chat', CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END,
         printf('### 項目 %d\n\n%s\n\n- `step_%d()` は **%d 回目** の確認です。\n- see [the log](https://example.com/%d)\n%s',
                i,
                substr('検索の精度を上げたいので、資料を確認してから会議で報告します。The build finished '
                       || 'and every test passed; the next step reads the configuration again. '
                       || 'データベースの移行が終わりました。東京タワーに行きました。承認をお願いします。'
                       || 'Streaming answers arrive in small pieces and are drawn as they come. ',
                       1 + (i * 13) % 40, 120 + (i * 7) % 160),
                i, i % 97, i,
                CASE WHEN i % 5 = 1 THEN printf('\n```ts\nconst value%d = compute(%d);\n```\n', i, i) ELSE '' END),
         strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', printf('+%d seconds', i * 10)),
         CASE i % 2 WHEN 1 THEN 'fake-small' END
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)
INSERT INTO tool_events(id, conversation_id, name, created_at)
  SELECT printf('t%04d', i), 'long-chat',
         CASE i % 4 WHEN 0 THEN 'read_file' WHEN 1 THEN 'search_files' WHEN 2 THEN 'run_command'
                    ELSE 'web_fetch' END,
         strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', printf('+%d seconds', i * 100 + 15))
  FROM n;
INSERT INTO tool_traces(id, conversation_id, args, output, failed, created_at)
  SELECT id, conversation_id, printf('{"path":"src/file_%s.cpp"}', id),
         printf('output of %s: 42 lines', id), 0, created_at
  FROM tool_events WHERE conversation_id = 'long-chat';
COMMIT;
