// The update flow over the shell's updater: one check at start, installation of the update the
// last check found, and the restart that applies it.
import { bridge, errorText, shell, type UpdateInfo } from '../bridge';
import { NO_UPDATE_SOURCE } from '../logic/update';
import { dispatch, store } from '../store/store';

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  dispatch('updateEvent', { type: 'check_started' });
  try {
    const found = await shell().checkUpdate();
    dispatch('updateFoundSet', found);
    if (!found) {
      dispatch('updateEvent', { type: 'check_none' });
      return null;
    }
    dispatch('updateEvent', { type: 'check_found', version: found.version, notes: found.body ?? '' });
    if (store.get().update.state === 'available') {
      // Telling the native side is best effort.
      bridge()
        .invoke('notify_update_available', { version: found.version })
        .catch(() => {});
    }
    return found;
  } catch (error) {
    const message = errorText(error);
    if (message === NO_UPDATE_SOURCE) dispatch('updateEvent', { type: 'check_unconfigured' });
    else dispatch('updateEvent', { type: 'failed', message });
    return null;
  }
}

export async function installUpdate(): Promise<void> {
  const update = store.get().updateFound ?? (await checkForUpdate());
  if (!update) return;
  dispatch('updateEvent', { type: 'install_started' });
  try {
    await shell().downloadAndInstall((e) => {
      if (e.event === 'Started') dispatch('updateEvent', { type: 'download_started', total: e.contentLength ?? null });
      else if (e.event === 'Progress') dispatch('updateEvent', { type: 'download_progress', chunk: e.chunkLength });
      else dispatch('updateEvent', { type: 'download_finished' });
    });
  } catch (error) {
    dispatch('updateEvent', { type: 'failed', message: errorText(error) });
  }
}

export async function restartApp(): Promise<void> {
  try {
    await shell().restart();
  } catch (error) {
    dispatch('updateEvent', { type: 'failed', message: errorText(error) });
  }
}
