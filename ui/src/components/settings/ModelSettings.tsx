// The AI and model panel: the General and provider tabs, then the context windows.
import { useEffect, useState } from 'preact/hooks';
import { dropFetchedModels, resetConnectionTest, testConnection } from '../../app/settingsPanels';
import { normalizeProvider } from '../../logic/models';
import { kProviderPresets, presetOf, selectProvider } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';
import type { ModelTabProps } from './ModelFields';
import { GeneralModelTab } from './GeneralModelTab';
import { ProviderTab } from './ProviderTab';
import { ContextWindowSettings } from './ContextWindowSettings';

export function ModelSettings(props: PanelProps) {
  const { value, edit, scope } = props;
  const [tab, setTab] = useState(() => {
    const preset = presetOf(value.provider);
    return preset.planned ? 'general' : preset.id;
  });
  const { fetched, testing, result: testResult } = useStore((s) => s.settingsPanels.connection);
  useEffect(resetConnectionTest, []);
  const choose = (id: string) => {
    if (presetOf(id).id !== normalizeProvider(value.provider)) dropFetchedModels();
    edit(selectProvider(value, id));
  };
  const shared: ModelTabProps = {
    ...props,
    fetched,
    testing,
    testResult,
    runTest: () => void testConnection(value),
    choose,
  };
  if (scope === 'project') return <GeneralModelTab {...shared} />;
  return (
    <div>
      <div role="tablist" class="settings-tabs">
        <button type="button" role="tab" aria-selected={tab === 'general'} onClick={() => setTab('general')}>
          ⚙️ General
        </button>
        {kProviderPresets.map((pr) => (
          <button
            key={pr.id}
            type="button"
            role="tab"
            disabled={pr.planned}
            aria-selected={tab === pr.id}
            onClick={() => {
              setTab(pr.id);
              choose(pr.id);
            }}
          >
            {pr.icon} {pr.label}
          </button>
        ))}
      </div>
      {tab === 'general' ? <GeneralModelTab {...shared} /> : <ProviderTab {...shared} />}
      <ContextWindowSettings {...props} />
    </div>
  );
}
