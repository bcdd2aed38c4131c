#!/usr/bin/env bash
# The demo appliance: lays down DEMO_ROOT with the demo profile, runs the service manager, the mail
# sender's stand-in and the three services with a time scale, plays a short story on the simulated
# hardware (a hot disk, a failed RAID disk, the silence button, recovery, a watched entry mailed, an
# update check) showing the LEDs, the status values and the event log as they change, then opens
# the status panel: a window when there is a display (the demo ends when it closes), else a
# screenshot in DEMO_ROOT/panel.png. Ctrl-C ends it at any point; nothing it started outlives it.
#   testbed/demo.sh BUILD_DIR DEMO_ROOT
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BUILD_DIR DEMO_ROOT" >&2
  exit 2
fi
BIN=$(cd "$1" && pwd)/bin
TESTBED=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$2"
ROOT=$(cd "$2" && pwd)
PID_FILE=$ROOT/demo.pids  # "<what> <pid>" lines, read before the root is laid down afresh
SCREENSHOT=$ROOT/panel.png

LED_SERVICE=ZedUvuZava
SERVICES=("$LED_SERVICE" Tolquin Brindock)
CONFIG_KEY='HKLM\SOFTWARE\Wow6432Node\ORVIKA\VIZIDE\Config'
RAID_KEY='HKLM\SOFTWARE\Wow6432Node\ORVIKA\Applications\Vorlane\Wendrick'
UPDATE_KEY='HKLM\SOFTWARE\Wow6432Node\ORVIKA\Applications\Vorlane\WebUIConfig'

# Appliance time runs 20 times faster: a service's 60 s wait lasts 3 s.
export APPLIANCE_ROOT=$ROOT
export APPLIANCE_TIME_SCALE=${APPLIANCE_TIME_SCALE:-20}

for program in appliance Fenlowe Tolquin Brindock Marrowick; do
  [[ -x $BIN/$program ]] || { echo "demo: $BIN/$program is missing; build first" >&2; exit 1; }
done

tool() { "$BIN/appliance" --root "$ROOT" "$@"; }
# The RAID check service's result, as the LED service (SRaidInfoEx) and the panel (SRaidInfo) read it.
raid_result() {
  tool reg add "$RAID_KEY" SRaidInfoEx --type REG_DWORD --data "$1" >/dev/null
  tool reg add "$RAID_KEY" SRaidInfo --type REG_DWORD --data "$1" >/dev/null
}
section() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }

# Polls `check` every 0.1 s for up to `seconds` of real time; fails loudly with `what` when it
# never holds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "demo: timed out after ${seconds}s waiting for $what" >&2
  return 1
}

manager_up() { tool svc list >/dev/null 2>&1; }
service_state() { tool --json svc query "$1" 2>/dev/null | grep -q "\"state\":\"$2\""; }
log_has() { tool log query --source "$1" | grep -q -- "$2"; }
# The decimal data of a DWORD value, "-" when the value is missing.
dword() { tool reg query "$1" "$2" 2>/dev/null | sed -n 's/.*REG_DWORD.*(\([0-9]*\))$/\1/p' | grep . || echo -; }
value_is() { [[ $(dword "$1" "$2") == "$3" ]]; }
leds_are() { [[ $(tool board leds) == "$1" ]]; }
mail_count() { tool mail list | grep -c . || true; }
searches() { tool sim update show | sed -n 's/^\([0-9]*\) search(es) made$/\1/p'; }
mails_above() { (($(mail_count) > $1)); }
searches_above() { (($(searches) > $1)); }
sound_played() { [[ -n $(tool sim sounds) ]]; }
# Start and stop return at once; the waits are ours, bounded, with a pointer to the service's trace.
start_service() {
  tool svc start --no-wait "$1" >/dev/null
  wait_for "$1 to run (see $ROOT/logs/$1.log)" 15 service_state "$1" RUNNING
}
stop_service() {
  tool svc stop --no-wait "$1" >/dev/null
  wait_for "$1 to stop (see $ROOT/logs/$1.log)" 90 service_state "$1" STOPPED
}
panel_ended() { ! kill -0 "$PANEL_PID" 2>/dev/null; }
value_written() { [[ $(dword "$1" "$2") != - ]]; }

# ---- What is shown as the story goes ----------------------------------------------------------

LAST_RECORD=0
# The LEDs, the status values the LED service writes, and the Application-log entries new since
# the last look.
show() {
  say "LEDs      $(tool board leds)"
  # Disk slots count from 0 in the value names: HDDTemp_1 is disk 2.
  local temps="" n snooze
  for n in 0 1 2 3; do temps+="${temps:+/}$(dword "$CONFIG_KEY" "HDDTemp_$n")"; done
  snooze=$(dword "$CONFIG_KEY" LedSnoozeType)
  [[ $snooze == 4294967295 ]] && snooze="0xFFFFFFFF (off)"
  say "registry  SystemStatus=$(dword "$CONFIG_KEY" SystemStatus)  HDDTemp_0..3=$temps  LedSnoozeType=$snooze"
  local entries
  entries=$(tool log query | awk -v last="$LAST_RECORD" '{ n = substr($1, 2) + 0 } n > last')
  if [[ -n $entries ]]; then
    LAST_RECORD=$(tail -n 1 <<<"$entries" | awk '{ print substr($1, 2) + 0 }')
    # The event id in hex only, to keep the lines short.
    sed 's/  [0-9]* (0x\([0-9A-F]*\)):/  0x\1:/; s/^/   log       /' <<<"$entries"
  fi
}

# ---- Start and end ----------------------------------------------------------------------------

# What an earlier run on this root left: the daemon asked to shut down, then each recorded process
# still running that program ended by its id.
stop_previous_run() {
  if [[ -f $ROOT/machine-root ]] && manager_up; then
    tool svc daemon --stop >/dev/null 2>&1 || true
  fi
  [[ -f $PID_FILE ]] || return 0
  local what pid
  while read -r what pid; do
    if kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$what"; then
      kill "$pid"
      wait_for "the earlier $what (process $pid) to end" 30 bash -c "! kill -0 $pid 2>/dev/null"
    fi
  done <"$PID_FILE"
  rm -f "$PID_FILE"
}

# Only a machine root (or an empty folder) is wiped.
reinit_root() {
  if [[ -n $(ls -A "$ROOT") && ! -f $ROOT/machine-root ]]; then
    echo "demo: $ROOT is not a machine root; not removing it" >&2
    exit 1
  fi
  rm -rf "$ROOT"
  tool init --profile demo >/dev/null
}

DAEMON_PID= MAIL_PID= PANEL_PID=
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [[ -n $PANEL_PID ]] && kill -0 "$PANEL_PID" 2>/dev/null; then
    kill "$PANEL_PID" 2>/dev/null || true
    wait "$PANEL_PID" 2>/dev/null || true
  fi
  if [[ -n $DAEMON_PID ]] && kill -0 "$DAEMON_PID" 2>/dev/null; then
    local name
    for name in "${SERVICES[@]}"; do
      service_state "$name" RUNNING && timeout 90 "$BIN/appliance" --root "$ROOT" svc stop "$name" >/dev/null 2>&1
    done
    timeout 30 "$BIN/appliance" --root "$ROOT" svc daemon --stop >/dev/null 2>&1 || kill "$DAEMON_PID" 2>/dev/null || true
    wait "$DAEMON_PID" 2>/dev/null || true
  fi
  if [[ -n $MAIL_PID ]] && kill -0 "$MAIL_PID" 2>/dev/null; then
    kill "$MAIL_PID" 2>/dev/null || true
    wait "$MAIL_PID" 2>/dev/null || true
  fi
  rm -f "$PID_FILE"
  if ((rc == 130)); then echo; echo "demo: interrupted; everything it started has ended"; fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "Demo appliance in $ROOT (time scale $APPLIANCE_TIME_SCALE: a minute of appliance time is $((60 / APPLIANCE_TIME_SCALE)) s)"
stop_previous_run
reinit_root

# The panel's two settings tools: the testbed's recording stand-in under their names, so their
# buttons start something (it logs each start to <tool>.log beside it).
PRODUCT_FOLDER=$ROOT/drive_c/Windows/SysWOW64/Vorlane
[[ -d $PRODUCT_FOLDER ]] || { echo "demo: the demo profile left no product folder at $PRODUCT_FOLDER" >&2; exit 1; }
for settings_tool in Hannock.exe Pirrow.exe; do
  install -m 755 "$TESTBED/settings_tools/record_start.sh" "$PRODUCT_FOLDER/$settings_tool"
done

# Four disks, each with its SMART table (attribute ids ascend, as the reader expects).
drive=0
for temp in 36 37 35 38; do
  tool disk add --drive "$drive" --port 1 --lun 0 --target "$drive" --model "WDC WD40EFRX" >/dev/null
  for attr in 5 194 197 198; do tool disk set-attr "$drive" "$attr" --raw 0 >/dev/null; done
  tool disk set-attr "$drive" 194 --raw "$temp" >/dev/null
  drive=$((drive + 1))
done
# No update pending yet; the RAID check service's result: all disks fine.
tool sim update set >/dev/null
raid_result 0x1
for value in DiskInfo VolumeInfo; do tool reg add "$RAID_KEY" "$value" --type REG_DWORD --data 0xF >/dev/null; done
tool reg add "$RAID_KEY" DetachInfo --type REG_DWORD --data 0 >/dev/null
tool reg add "$RAID_KEY" RaidStatus --type REG_DWORD --data 0 >/dev/null
say "laid down: demo profile, settings tools, four disks at 35-38 C, RAID healthy, no update pending"

section "the mail sender's stand-in (appliance mail serve)"
# Started directly, not through a shell function, so the recorded id is the program's own.
"$BIN/appliance" --root "$ROOT" mail serve >"$ROOT/mail-serve.log" 2>&1 &
MAIL_PID=$!
echo "mail $MAIL_PID" >>"$PID_FILE"
wait_for "the mail sender to serve its pipe" 10 grep -q '^serving' "$ROOT/mail-serve.log"
say "$(head -n 1 "$ROOT/mail-serve.log")"

section "the service manager (appliance svc daemon)"
"$BIN/appliance" --root "$ROOT" svc daemon >>"$ROOT/daemon.log" 2>&1 &
DAEMON_PID=$!
echo "daemon $DAEMON_PID" >>"$PID_FILE"
wait_for "the service manager (see $ROOT/daemon.log)" 10 manager_up
say "running (process $DAEMON_PID)"

section "install the three services with their -install, then start them"
for program in Fenlowe Tolquin Brindock; do "$BIN/$program" -install >/dev/null; done
for name in "${SERVICES[@]}"; do start_service "$name"; done
tool svc list | sed 's/^/   /'

section "normal: the LED service's first pass"
wait_for "the first pass's values" 15 value_written "$CONFIG_KEY" SystemStatus
show

section "disk 2 grows hot: 61 C (warning above 60), then 72 C (error above 70), then cools"
tool disk set-attr 1 194 --raw 61 >/dev/null
wait_for "the disk's temperature warning" 15 log_has Fenlowe 'HDD2温度 = 61'
show
tool disk set-attr 1 194 --raw 72 >/dev/null
wait_for "the disk's temperature error" 15 log_has Fenlowe 'HDD2温度 = 72'
show
tool disk set-attr 1 194 --raw 40 >/dev/null
wait_for "the disk's temperature back to normal" 15 log_has Fenlowe 'HDD2温度 = 40'
show

section "the RAID check finds disk 3 failed (SRaidInfoEx 0x2 | 0x2000, parameter change)"
raid_result 0x2002
tool svc control "$LED_SERVICE" 6 >/dev/null
wait_for "disk 3's LED to light" 15 leds_are "disk 1 off, disk 2 off, disk 3 on, disk 4 off"
wait_for "the RAID alarm sound" 15 sound_played
show
say "sounds    $(tool sim sounds | tail -n 1)"

section "the silence button held down (appliance board press ... release)"
tool board press >/dev/null
wait_for "the hold to be accepted (LedSnoozeType 1)" 15 value_is "$CONFIG_KEY" LedSnoozeType 1
tool board release >/dev/null
tool svc control "$LED_SERVICE" 6 >/dev/null
say "accepted: the alarm is silenced and the failed disk's LED blinks"
sleep 1
say "LEDs as they change (appliance board leds --follow --count 3):"
timeout 10 "$BIN/appliance" --root "$ROOT" board leds --follow --count 3 | sed 's/^/     /'
show

section "recovery: disk 3 replaced and the array rebuilt (SRaidInfoEx 0x1, parameter change)"
raid_result 0x1
tool svc control "$LED_SERVICE" 6 >/dev/null
wait_for "the LEDs to go dark" 15 leds_are "disk 1 off, disk 2 off, disk 3 off, disk 4 off"
wait_for "the system status back to normal" 15 value_is "$CONFIG_KEY" SystemStatus 100
show

section "a watched entry: source Dorralin, event 1050 (appliance log write), mailed by Brindock"
mails_before=$(mail_count)
tool log write --source Dorralin --id 1050 --type error "demo: a watched event" >/dev/null
wait_for "Brindock to mail the entry (see $ROOT/mail-serve.log)" 20 mails_above "$mails_before"
show
say "mail list:"
tool mail list | sed 's/^/     /'
last_mail=$(tool mail list | tail -n 1 | sed -n 's/^mail \([0-9]*\):.*/\1/p')
say "mail show $last_mail:"
tool mail show "$last_mail" | sed 's/^/     | /'

section "an update check: one update pending (appliance sim update set), Tolquin restarted"
say "before: UpdateNum=$(dword "$UPDATE_KEY" UpdateNum) ReqReboot=$(dword "$UPDATE_KEY" ReqReboot)" \
    "after $(searches) search(es)"
tool sim update set --update "1:Appliance security update" >/dev/null
searches_before=$(searches)
stop_service Tolquin
start_service Tolquin
say "Tolquin searches a minute of appliance time after its start ..."
wait_for "Tolquin's search" 20 searches_above "$searches_before"
wait_for "the search's result" 10 value_is "$UPDATE_KEY" UpdateNum 1
say "after:  UpdateNum=$(dword "$UPDATE_KEY" UpdateNum) ReqReboot=$(dword "$UPDATE_KEY" ReqReboot)" \
    "after $(searches) search(es)"

section "the status panel (Marrowick)"
# The toolkit wants a private runtime folder; one inside the machine goes with it.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  export XDG_RUNTIME_DIR=$ROOT/run/xdg
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
if [[ -n ${DISPLAY:-} ]]; then
  say "a window on $DISPLAY; the demo ends when it closes (or on Ctrl-C)"
  "$BIN/Marrowick" &
  PANEL_PID=$!
  echo "Marrowick $PANEL_PID" >>"$PID_FILE"
  wait "$PANEL_PID" || true
  PANEL_PID=
else
  rm -f "$SCREENSHOT"
  QT_QPA_PLATFORM=offscreen MARROWICK_SCREENSHOT=$SCREENSHOT "$BIN/Marrowick" &
  PANEL_PID=$!
  echo "Marrowick $PANEL_PID" >>"$PID_FILE"
  wait_for "the panel to save its screenshot and end" 30 panel_ended
  wait "$PANEL_PID" || { PANEL_PID=; echo "demo: the panel could not save its screenshot" >&2; exit 1; }
  PANEL_PID=
  say "no display: the panel's window saved to $SCREENSHOT"
fi

section "stop the services and the service manager"
for name in "${SERVICES[@]}"; do stop_service "$name"; done
tool svc daemon --stop >/dev/null
wait "$DAEMON_PID" 2>/dev/null || true
DAEMON_PID=
say "done; the machine stays in $ROOT for a look (appliance --root $ROOT ...)"
