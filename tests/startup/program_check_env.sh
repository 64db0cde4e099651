# Sourced by the window checks: a scratch folder ($WORK) removed at exit with the processes in
# PIDS, fail() that prints the *.out files there, the program's own data, runtime and cache
# folders inside it ($DATA, $DB), with no sound device and no accessibility bus, wait_for and
# visible (the program's window).
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out; do echo "--- $f"; tail -40 "$f"; done
  exit 1
}

export LOCALAPPDATA=$WORK/data XDG_RUNTIME_DIR=$WORK/run XDG_DATA_HOME=$WORK/xdg-data \
  XDG_CACHE_HOME=$WORK/xdg-cache NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_COLOR=1 \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ALSA_CONFIG_PATH=$WORK/alsa.conf
mkdir -p "$LOCALAPPDATA/ai.tarnagent.desktop/vault" "$XDG_RUNTIME_DIR" "$WORK/cwd"
chmod 700 "$XDG_RUNTIME_DIR"
echo 'pcm.!default { type null }' > "$ALSA_CONFIG_PATH"
DATA=$LOCALAPPDATA/ai.tarnagent.desktop
DB=$DATA/vault/zor.db

# Polls for a condition until it holds. The whole check has one time limit (CHECK_TIME_LIMIT_S,
# which CTest sets below the entry's time-out) rather than one per step: a busy machine makes a
# step slower, not failed.
DEADLINE=$((SECONDS + ${CHECK_TIME_LIMIT_S:-200}))
wait_for() {
  while ((SECONDS < DEADLINE)); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.2; done
  eval "$1" >/dev/null 2>&1
}
visible() { xdotool search --onlyvisible --name '^tarn-agent$'; }

# Starts the fake provider ($FAKE_PROVIDER) on $WORK/script.json and sets PORT to where it
# listens.
start_fake_provider() {
  "$FAKE_PROVIDER" --script "$WORK/script.json" >"$WORK/provider.port" 2>"$WORK/provider.out" &
  PIDS+=($!)
  wait_for '[ -s "$WORK/provider.port" ]' || fail "the fake provider did not start"
  PORT=$(head -1 "$WORK/provider.port")
}
