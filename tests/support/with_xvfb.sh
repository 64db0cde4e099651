#!/bin/bash
# Runs a command on a private Xvfb screen of 1280x800. Xvfb picks the free display number itself
# (-displayfd), so tests started at once never race for one number as `xvfb-run -a` does: the
# loser of that race ran on the winner's display and could not open it. -noreset: by default the
# server resets when its last client leaves, and a client connecting meanwhile is refused (a
# program starting while a test polls the screen with xdotool). When the command fails,
# what became of the server is printed after it, so a display that went away shows as such.
# The command gets a HOME and XDG folders of its own, made here and removed after it: the session
# bus it starts, the keyring that bus starts on demand, and the program then never meet the
# user's own (a locked login.keyring there held the program at its unlock).
#   with_xvfb.sh command [args...]
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/test-home.XXXXXX")
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache" "$home/run"
chmod 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
displayfile=$home/display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$displayfile" 2>"$displayfile.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
# Waits for the display as long as the server runs: a busy machine only makes it later.
until [ -s "$displayfile" ]; do
  kill -0 "$xvfb" 2>/dev/null || { cat "$displayfile.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(head -1 "$displayfile")
unset XAUTHORITY
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  if kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb on $DISPLAY still runs; a new client: $(xdotool getdisplaygeometry 2>&1)" >&2
  else
    echo "Xvfb on $DISPLAY is gone" >&2
  fi
  tail -20 "$displayfile.log" >&2
fi
exit "$status"
