import { updateBadgeShown } from '../logic/update';
import { useStore } from '../store/store';

// The red dot that marks the settings entries while an update waits.
export function UpdateBadge() {
  const shown = useStore((s) => updateBadgeShown(s.update));
  if (!shown) return null;
  return <span class="update-badge" title="アップデートがあります" aria-label="アップデートがあります" />;
}
