#!/bin/sh
# probe_tool_task.sh PROBE
# From outside: a tool task created with a past runAt through the command handler runs in the
# first pass of the scheduler that command-probe --scheduler starts, and task_runs shows "ok".
set -u
probe=$1
data=$(mktemp -d) || exit 2
trap 'rm -rf "$data"' EXIT
payload='{\"name\":\"list_dir\",\"args\":{\"path\":\"'"$data/ai.tarnagent.desktop/workspace"'\"}}'
created=$("$probe" --data "$data" create_task \
  "{\"title\":\"t\",\"kind\":\"tool\",\"payload\":\"$payload\",\"schedule\":\"once\",\"runAt\":\"2020-01-01T00:00:00Z\",\"cron\":\"\"}") || {
  echo "create_task failed"; exit 1; }
id=$(printf '%s' "$created" | sed -n 's/^{"id":"\([0-9A-Z]*\)".*/\1/p')
[ -n "$id" ] || { echo "no task id in: $created"; exit 1; }
runs=$("$probe" --data "$data" --secret opencode=sk-probe --scheduler task_runs "{\"taskId\":\"$id\"}") || {
  echo "task_runs failed"; exit 1; }
case $runs in
  *'"status":"ok"'*) ;;
  *) echo "no ok run: $runs"; exit 1 ;;
esac
count=$(printf '%s' "$runs" | grep -o '"status"' | wc -l)
[ "$count" -eq 1 ] || { echo "expected one run: $runs"; exit 1; }
echo "$runs"
