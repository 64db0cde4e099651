// The start's `.env` whose values are held back, said where the user works: its file and names
// (never the values), the trust one click away, and after it 「信頼済み」 until closed.
import { trustDotenv } from '../app/settingsInfo';
import { dispatch, useStore } from '../store/store';

export function DotenvNotice() {
  const notice = useStore((s) => s.ui.dotenvNotice);
  if (!notice) return null;
  const { file, names, fingerprint, trusted, error } = notice;
  return (
    <div class={`dotenv-notice${trusted ? ' trusted' : ''}`} role="status">
      <div>
        {trusted ? (
          <p>
            信頼済み: <code>{file}</code> の値を、エージェントが起動するプログラムに渡します。
          </p>
        ) : (
          <p>
            .env の値を保留しています: <code>{file}</code>
            <br />
            設定する名前: {names.join(', ')}
            <br />
            信頼するまで、その値はエージェントが起動するプログラムには渡されません。
          </p>
        )}
        {error && <p class="dotenv-notice-error">{error}</p>}
      </div>
      <div class="dotenv-notice-buttons">
        {!trusted && (
          <button type="button" onClick={() => void trustDotenv(file, names, fingerprint)}>
            確認して信頼する
          </button>
        )}
        <button type="button" class="icon" title="閉じる" onClick={() => dispatch('dotenvNoticeSet', null)}>
          ×
        </button>
      </div>
    </div>
  );
}
