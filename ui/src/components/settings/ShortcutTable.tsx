// The keyboard shortcuts, as a table.

const kShortcuts: [string, string][] = [
  ['Enter', '承認（承認ダイアログ表示中）'],
  ['Esc', '却下（承認ダイアログ表示中）'],
  ['Esc', '実行中止（実行中・承認ダイアログなし）'],
  ['Ctrl+N', '新規セッション（home へ遷移）'],
  ['Ctrl+↑', '前のセッションへ移動'],
  ['Ctrl+↓', '次のセッションへ移動'],
];

export function ShortcutTable() {
  return (
    <table class="settings-table">
      <thead>
        <tr>
          <th>キー</th>
          <th>効果</th>
        </tr>
      </thead>
      <tbody>
        {kShortcuts.map(([key, effect]) => (
          <tr key={effect}>
            <td>
              <kbd>{key}</kbd>
            </td>
            <td>{effect}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
