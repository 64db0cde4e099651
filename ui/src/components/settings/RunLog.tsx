// The install lines of runtime and package jobs, kept while the panel that shows them is open.
import { useEffect, useRef } from 'preact/hooks';
import { clearRunLog, watchRunLog } from '../../app/environment';
import { useStore } from '../../store/store';

export function RunLog() {
  const log = useStore((s) => s.settingsPanels.runLog);
  useEffect(watchRunLog, []);
  const box = useRef<HTMLPreElement>(null);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [log]);
  return (
    <section class="run-log">
      <h4>
        実行ログ{' '}
        <button type="button" onClick={clearRunLog}>
          消去
        </button>
      </h4>
      <pre ref={box}>{log.join('\n')}</pre>
    </section>
  );
}
