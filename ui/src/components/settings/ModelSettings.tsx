// The AI and model panel: the General and provider tabs, then the context windows.
import { useEffect, useState } from 'preact/hooks';
import { dropFetchedModels, resetConnectionTest, testConnection } from '../../app/settingsPanels';
import { kProviderPresets, presetOf, selectProvider } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';
import type { ModelTabProps } from './ModelFields';
import { GeneralModelTab } from './GeneralModelTab';
import { ProviderTab } from './ProviderTab';
import { ContextWindowSettings } from './ContextWindowSettings';

export function ModelSettings(props: PanelProps) {
  const { value, edit, scope } = props;
  const active = presetOf(value.provider).id;
  // The tab shown; looking at a provider's tab does not choose that provider.
  const [tab, setTab] = useState(() => (presetOf(value.provider).planned ? 'general' : active));
  const { fetched, testing, result: testResult } = useStore((s) => s.settingsPanels.connection);
  useEffect(resetConnectionTest, []);
  const show = (id: string) => {
    if (id === tab) return;
    setTab(id);
    resetConnectionTest();
  };
  // The one way the provider in use changes: a provider card of the General tab.
  const choose = (id: string) => {
    const patch = selectProvider(value, id);
    if (Object.keys(patch).length === 0) return;
    dropFetchedModels();
    edit(patch);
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
        <button type="button" role="tab" aria-selected={tab === 'general'} onClick={() => show('general')}>
          ⚙️ General
        </button>
        {kProviderPresets.map((pr) => (
          <button
            key={pr.id}
            type="button"
            role="tab"
            disabled={pr.planned}
            aria-selected={tab === pr.id}
            onClick={() => show(pr.id)}
          >
            {pr.icon} {pr.label}
          </button>
        ))}
      </div>
      {tab === 'general' ? <GeneralModelTab {...shared} /> : <ProviderTab {...shared} tab={tab} />}
      <ContextWindowSettings {...props} />
    </div>
  );
}
