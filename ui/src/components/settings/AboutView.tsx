// The about panel: the product, the running version, and the update controls.
import { useEffect, useState } from 'preact/hooks';
import { selectSession } from '../../app/session';
import {
  loadChangelog,
  loadVersion,
  openChangelog,
  openDataFolders,
  dotenvShownFile,
  trustDotenv,
  trustVaultSettings,
} from '../../app/settingsInfo';
import { checkForUpdate, installUpdate, restartApp } from '../../app/updater';
import { updateAdviceQuestion, updateProgress, updateStateText } from '../../logic/update';
import { dispatch, useStore } from '../../store/store';
import { MarkdownView } from '../MarkdownView';

function Changelog() {
  const [open, setOpen] = useState(false);
  const { text, error } = useStore((s) => s.settingsPanels.changelog);
  useEffect(openChangelog, []);
  const toggle = async () => {
    const next = !open;
    setOpen(next);
    if (next) await loadChangelog();
  };
  return (
    <div>
      <button type="button" onClick={() => void toggle()}>
        {open ? '▾ チェンジログを閉じる' : '▸ チェンジログを見る'}
      </button>
      {open &&
        (error ? (
          <p class="settings-error">{error}</p>
        ) : text == null ? (
          <p>読み込んでいます…</p>
        ) : (
          <MarkdownView source={text} />
        ))}
    </div>
  );
}

function UpdateSection({ version }: { version: string | null }) {
  const update = useStore((s) => s.update);
  const progress = updateProgress(update);
  const canCheck = ['idle', 'uptodate', 'unconfigured', 'error', 'available'].includes(update.state);
  const ask = async () => {
    if (update.state !== 'available') return;
    await selectSession(null);
    dispatch('setPendingComposerText', updateAdviceQuestion(update.version, version, update.notes));
    dispatch('setView', 'chat');
  };
  return (
    <section class="update-section">
      <p>{updateStateText(update)}</p>
      {update.state === 'available' && update.notes && <MarkdownView source={update.notes} />}
      {progress != null && <progress aria-label="ダウンロードの進捗" value={progress} max={1} />}
      {update.state === 'available' && (
        <button type="button" onClick={() => void installUpdate()}>
          アップデートする
        </button>
      )}
      {update.state === 'ready' && (
        <button type="button" onClick={() => void restartApp()}>
          再起動して適用する
        </button>
      )}
      <button type="button" disabled={!canCheck} onClick={() => void checkForUpdate()}>
        更新を確認
      </button>
      {update.state === 'available' && (
        <>
          <Changelog />
          <button type="button" onClick={() => void ask()}>
            💬 エージェントに相談する
          </button>
        </>
      )}
    </section>
  );
}

// Which data folder and vault are in use; a vault from the working folder, what of its settings
// is held back, a settings file that could not be read, and a `.env` whose values are held back
// from the programs the agent runs (its names only, never its values).
function DataFoldersSection() {
  const { folders, error } = useStore((s) => s.settingsPanels.dataFolders);
  useEffect(openDataFolders, []);
  if (!folders) return null;
  const { dotenv_file: envFile, dotenv_fingerprint: envPrint, dotenv_names: envNames } = folders;
  const shownFile = envFile ? dotenvShownFile(envFile, folders.dotenv_link_target) : '';
  return (
    <div>
      <p class="settings-note">
        データフォルダ: <code>{folders.data_dir}</code>
        <br />
        vault: <code>{folders.vault}</code>
        {folders.working_folder_vault && '（作業フォルダの vault を使用中）'}
      </p>
      {folders.held_back.length > 0 && (
        <div class="settings-error" role="alert">
          <p>作業フォルダの vault の設定の次の項目は、信頼するまで適用されません: {folders.held_back.join(', ')}</p>
          <button type="button" onClick={() => void trustVaultSettings()}>
            確認して信頼する
          </button>
        </div>
      )}
      {envFile && !folders.dotenv_trusted && envPrint && (
        <div class="settings-error" role="alert">
          <p>
            .env が見つかりました: <code>{envFile}</code>
            {folders.dotenv_link_target && (
              <>
                （リンク先: <code>{folders.dotenv_link_target}</code>）
              </>
            )}
            <br />
            設定する名前: {envNames.join(', ')}
            <br />
            信頼するまで、その値はエージェントが起動するプログラム（コマンド実行・カスタムツール・MCP
            サーバー・パッケージ操作・ランタイムのインストール）には渡されません。
          </p>
          <button type="button" onClick={() => void trustDotenv(shownFile, envNames, envPrint)}>
            .env を確認して信頼する
          </button>
        </div>
      )}
      {folders.settings_unreadable && (
        <p class="settings-error" role="alert">
          settings.json を読めないため既定の設定で動いています（{folders.settings_unreadable}
          ）。設定を保存すると元のファイルは .broken として残されます。
        </p>
      )}
      {error && <p class="settings-error">{error}</p>}
    </div>
  );
}

export function AboutView() {
  const version = useStore((s) => s.settingsPanels.version);
  useEffect(() => {
    void loadVersion();
  }, []);
  return (
    <div>
      <p>
        <strong>tarn-agent</strong> — デスクトップで動く AI エージェント
      </p>
      <p class="settings-note">デスクトップ版（GTK / WebKitGTK）{version && ` · v${version}`}</p>
      <DataFoldersSection />
      <button type="button" onClick={() => dispatch('setView', 'setup')}>
        初期セットアップ画面を開く
      </button>
      <UpdateSection version={version} />
    </div>
  );
}
