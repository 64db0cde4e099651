// What every settings panel gets: the values it shows and the one merge that changes them.
import type { Settings } from '../../store/types';
import type { Scope } from '../../store/types';

export interface PanelProps {
  value: Settings;
  edit: (patch: Partial<Settings>) => void;
  scope: Scope;
  projectId: string | null;
  // Project scope only: merges the patch into the overrides and saves them at once; answers
  // the error text, or null once saved.
  saveNow?: (patch: Record<string, unknown>) => Promise<string | null>;
}
