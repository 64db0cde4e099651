// Which panel a category shows, in each scope.
import { AboutView } from './AboutView';
import { HelpView, LogsView, RoundStatsView, ToolStatsView } from './AuditPanels';
import { DisplaySettings } from './DisplaySettings';
import { HookSettings } from './HookSettings';
import { LibrarySettings } from './LibrarySettings';
import { McpServerSettings } from './McpServerSettings';
import { ModelSettings } from './ModelSettings';
import type { PanelProps } from './panelTypes';
import { InstructionFields, SkillsSettings, SystemPromptSettings } from './PromptSettings';
import { RuntimeSettings } from './RuntimeSettings';
import { SecretSettings } from './SecretSettings';
import { ShortcutTable } from './ShortcutTable';
import { ToolPermissionSettings } from './ToolPermissionSettings';
import { WorkRootsSettings } from './WorkRootsSettings';

// Panels of other screens that are not part of this one yet.
function NotHere() {
  return <p class="settings-note">—</p>;
}

export function globalPanel(category: string, props: PanelProps) {
  switch (category) {
    case 'display':
      return <DisplaySettings {...props} />;
    case 'shortcuts':
      return <ShortcutTable />;
    case 'ai_model':
      return <ModelSettings {...props} />;
    case 'system_prompt':
      return <SystemPromptSettings {...props} />;
    case 'skills':
      return <SkillsSettings />;
    case 'tools':
      return <ToolPermissionSettings {...props} />;
    case 'hooks':
      return <HookSettings {...props} />;
    case 'work_roots':
      return <WorkRootsSettings {...props} />;
    case 'mcp':
      return <McpServerSettings {...props} />;
    case 'runtime':
      return <RuntimeSettings {...props} />;
    case 'libraries':
      return <LibrarySettings {...props} />;
    case 'secrets':
      return <SecretSettings {...props} />;
    case 'tool_stats':
      return <ToolStatsView />;
    case 'round_stats':
      return <RoundStatsView />;
    case 'logs':
      return <LogsView />;
    case 'help':
      return <HelpView />;
    case 'about':
      return <AboutView />;
    default:
      return <NotHere />;
  }
}

export function projectPanel(category: string, props: PanelProps) {
  if (category === 'system_prompt') return <InstructionFields {...props} />;
  return globalPanel(category, props);
}
