#!/usr/bin/env bash
# The demo appliance: lays down DEMO_ROOT with the demo profile, runs the service manager with a
# time scale, installs and starts the LED control service and shows what it does.
#   testbed/demo.sh BUILD_DIR DEMO_ROOT
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BUILD_DIR DEMO_ROOT" >&2
  exit 2
fi
BIN=$(cd "$1" && pwd)/bin
mkdir -p "$2"
ROOT=$(cd "$2" && pwd)
SERVICE=ZedUvuZava
LED_CONFIG_KEY='HKLM\SOFTWARE\Wow6432Node\ORVIKA\VIZIDE\Config'
PID_FILE=$ROOT/demo-daemon.pid  # read before the root is laid down afresh

# Appliance time runs 20 times faster: the service's 60 s interval lasts 3 s.
export APPLIANCE_ROOT=$ROOT
export APPLIANCE_TIME_SCALE=${APPLIANCE_TIME_SCALE:-20}

for program in appliance Fenlowe; do
  [[ -x $BIN/$program ]] || { echo "demo: $BIN/$program is missing; build first" >&2; exit 1; }
done

tool() { "$BIN/appliance" --root "$ROOT" "$@"; }
section() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }

# Polls `check` every 0.1 s for up to `seconds`; fails loudly with `what` when it never holds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "demo: timed out waiting for $what" >&2
  return 1
}

service_state() { tool --json svc query "$SERVICE" 2>/dev/null | grep -q "\"state\":\"$1\""; }
manager_up() { tool svc list >/dev/null 2>&1; }
sound_played() { [[ -n $(tool sim sounds) ]]; }
hot_disk_logged() { tool log query --source Fenlowe | grep -q 'HDD2温度 = 61'; }

# The daemon of an earlier run on this root: asked to shut down, then ended by its recorded id.
stop_previous_daemon() {
  if [[ -f $ROOT/machine-root ]] && manager_up; then
    tool svc daemon --stop >/dev/null 2>&1 || true
  fi
  if [[ -f $PID_FILE ]]; then
    local pid
    pid=$(<"$PID_FILE")
    if kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "svc daemon"; then
      kill "$pid"
      wait_for "the earlier daemon to end" 30 bash -c "! kill -0 $pid 2>/dev/null"
    fi
    rm -f "$PID_FILE"
  fi
}

# Only a machine root (or an empty folder) is wiped.
reinit_root() {
  if [[ -n $(ls -A "$ROOT") && ! -f $ROOT/machine-root ]]; then
    echo "demo: $ROOT is not a machine root; not removing it" >&2
    exit 1
  fi
  rm -rf "$ROOT"
  tool init --profile demo
}

DAEMON_PID=
cleanup() {
  local rc=$?
  if [[ -n $DAEMON_PID ]] && kill -0 "$DAEMON_PID" 2>/dev/null; then
    service_state RUNNING && tool svc stop "$SERVICE" >/dev/null 2>&1
    tool svc daemon --stop >/dev/null 2>&1 || kill "$DAEMON_PID" 2>/dev/null || true
    wait "$DAEMON_PID" 2>/dev/null || true
  fi
  rm -f "$PID_FILE"
  exit "$rc"
}
trap cleanup EXIT

show_state() {
  section "service"
  tool svc query "$SERVICE" | grep -E '^(display name|state|controls accepted|checkpoint):' | indent
  section "LEDs and sensors (appliance board show)"
  tool board show | indent
  section "values under the LED configuration key"
  local values
  values=$(tool reg query "$LED_CONFIG_KEY" | tail -n +2)
  if [[ -n $values ]]; then echo "$values" | indent; else echo "   (none yet)"; fi
  section "event log, source Fenlowe"
  local entries
  entries=$(tool log query --source Fenlowe)
  if [[ -n $entries ]]; then echo "$entries" | indent; else echo "   (no entries: the board library loaded)"; fi
  section "console trace (logs/$SERVICE.log)"
  indent <"$ROOT/logs/$SERVICE.log"
}

echo "Demo appliance in $ROOT (time scale $APPLIANCE_TIME_SCALE)"
stop_previous_daemon
reinit_root

section "service manager"
"$BIN/appliance" --root "$ROOT" svc daemon >>"$ROOT/daemon.log" 2>&1 &
DAEMON_PID=$!
echo "$DAEMON_PID" >"$PID_FILE"
wait_for "the service manager" 10 manager_up
echo "   running (process $DAEMON_PID)"

section "install and start $SERVICE"
"$BIN/Fenlowe" -install
tool svc start "$SERVICE"
wait_for "$SERVICE to run" 10 service_state RUNNING
show_state

section "an outside process sets NasCallEvent (appliance sim event set NasCallEvent)"
tool sim event set NasCallEvent
wait_for "the RAID alarm sound" 10 sound_played
tool sim sounds | indent

section "parameter change (appliance svc control $SERVICE 6): both passes run at once"
tool svc control "$SERVICE" 6 | grep -E '^state:' | indent

section "disk 2 grows hot (appliance disk add / set-attr 194, then a parameter change)"
tool disk add --drive 1 --port 1 --lun 0 --target 1 --model "WDC WD40EFRX"
# Attribute ids ascend in the SMART table, as the reader expects.
for attr in 5 194 197 198; do tool disk set-attr 1 "$attr" --raw 0; done
tool disk set-attr 1 194 --raw 61
tool svc control "$SERVICE" 6 >/dev/null
wait_for "the disk's temperature warning" 10 hot_disk_logged
tool reg query "$LED_CONFIG_KEY" | grep -E 'HDDTemp_1|SystemStatus' | indent
tool log query --source Fenlowe --tail 2 | indent

section "stop $SERVICE"
tool svc stop "$SERVICE"
tool svc query "$SERVICE" | grep -E '^state:' | indent
echo "   console trace ends with:"
tail -n 1 "$ROOT/logs/$SERVICE.log" | indent

section "stop the service manager"
tool svc daemon --stop
wait "$DAEMON_PID" 2>/dev/null || true
DAEMON_PID=
echo "   done; the machine stays in $ROOT for a look (appliance --root $ROOT ...)"
