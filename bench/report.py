#!/usr/bin/env python3
"""Runs every benchmark program and prints one table: each figure beside its floor measured in the
same run, or beside its budget, and whether the target is met.

While the benchmarks run, the three services idle under the service manager on a machine root of
their own at time scale 1; their CPU time over the quiet period and their resident memory close
the table.

    bench/report.py BIN_DIR [--quiet-seconds N] [--json FILE]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# (program, benchmark, label, floor benchmark or None, target: ratio to the floor or budget, unit)
ROWS = [
    ("bench_registry", "BM_ReadDWORD", "registry read (open, read, close)", "BM_BareSqlitePointQuery", 1.2, "us"),
    ("bench_registry", "BM_GetDWORD", "registry read on an open key", "BM_BareSqlitePointQuery", 1.2, "us"),
    ("bench_registry", "BM_WriteDWORD", "registry write (open, write, close)", "BM_BareSqliteUpsert", 1.1, "us"),
    ("bench_eventlog", "BM_ForwardScanProbeThenRead", "event-log forward scan, 100,000 entries",
     "BM_BareForwardScan", 1.5, "ms"),
    ("bench_services", "BM_InterrogateRoundTrip", "service control round trip", "BM_SocketRelayRoundTrip", 2.0, "us"),
    ("bench_services", "BM_StartToRunning", "service start to RUNNING", None, 1000.0, "ms"),
    ("bench_monitor_pass", "BM_MonitorPass", "monitoring pass, five disks", None, 10.0, "ms"),
    ("bench_refresh_status", "BM_RefreshStatus", "panel refresh", None, 16.0, "ms"),
    ("bench_logwatch", "BM_PassOverUnmatchedEntries", "log watcher pass, 100,000 entries", None, 1000.0, "ms"),
]

# Service name and program of each service; the idle targets.
SERVICES = [("ZedUvuZava", "Fenlowe"), ("Tolquin", "Tolquin"), ("Brindock", "Brindock")]
IDLE_CPU_PERCENT = 0.1
IDLE_RESIDENT_KB = 10 * 1024

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def run_benchmarks(bin_dir: Path) -> dict:
    """Seconds of real time per iteration of every benchmark, by name."""
    seconds = {}
    for program in sorted({row[0] for row in ROWS}):
        # The JSON goes to a file of its own: some programs trace on standard output.
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            run = subprocess.run([str(bin_dir / program), f"--benchmark_out={out.name}",
                                  "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)
            if run.returncode != 0:
                raise SystemExit(f"{program} failed ({run.returncode}):\n{run.stderr}")
            results = json.loads(Path(out.name).read_text())
        for b in results["benchmarks"]:
            if b.get("error_occurred"):
                raise SystemExit(f"{program}: {b['name']}: {b.get('error_message')}")
            seconds[b["name"].split("/")[0]] = b["real_time"] * TIME_UNITS[b["time_unit"]]
    return seconds


class IdleServices:
    """The service manager and the three services on a machine root of their own at time scale 1."""

    def __init__(self, bin_dir: Path):
        self.bin = bin_dir
        self.root = Path(tempfile.mkdtemp(prefix="appliance-idle-"))
        self.env = dict(os.environ, APPLIANCE_ROOT=str(self.root), APPLIANCE_TIME_SCALE="1")
        self.daemon = None
        self.pids = {}
        self.start_ticks = {}

    def tool(self, *args):
        return subprocess.run([str(self.bin / "appliance"), "--root", str(self.root), *args], env=self.env,
                              check=True, capture_output=True, text=True).stdout

    def __enter__(self):
        self.tool("init", "--profile", "demo")
        self.daemon = subprocess.Popen([str(self.bin / "appliance"), "--root", str(self.root), "svc", "daemon"],
                                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while subprocess.run([str(self.bin / "appliance"), "--root", str(self.root), "svc", "list"], env=self.env,
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise SystemExit("idle: the service manager did not come up")
            time.sleep(0.1)
        for name, program in SERVICES:
            subprocess.run([str(self.bin / program), "-install"], env=self.env, check=True, capture_output=True)
            self.tool("svc", "start", name)
            status = json.loads(self.tool("--json", "svc", "query", name))["status"]
            if status["state"] != "RUNNING":
                raise SystemExit(f"idle: {name} is {status['state']}")
            self.pids[name] = status["process_id"]
        return self

    def begin_quiet_period(self):
        """Starts the clock once every service has settled after its start."""
        time.sleep(2)
        self.started = time.monotonic()
        self.start_ticks = {name: cpu_ticks(pid) for name, pid in self.pids.items()}

    def end_quiet_period(self, seconds: float) -> dict:
        """Waits out the rest of the quiet period; CPU percent of one core and memory per service."""
        time.sleep(max(0.0, self.started + seconds - time.monotonic()))
        elapsed = time.monotonic() - self.started
        hz = os.sysconf("SC_CLK_TCK")
        result = {}
        for name, pid in self.pids.items():
            used = (cpu_ticks(pid) - self.start_ticks[name]) / hz
            memory = memory_kb(pid)
            result[name] = {"cpu_percent": 100.0 * used / elapsed, "seconds": elapsed, **memory}
        return result

    def __exit__(self, *exc):
        try:
            for name, _ in SERVICES:
                subprocess.run([str(self.bin / "appliance"), "--root", str(self.root), "svc", "stop", name],
                               env=self.env, capture_output=True)
            subprocess.run([str(self.bin / "appliance"), "--root", str(self.root), "svc", "daemon", "--stop"],
                           env=self.env, capture_output=True)
            try:
                self.daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.daemon.terminate()
                self.daemon.wait()
        finally:
            subprocess.run(["rm", "-rf", str(self.root)])


def cpu_ticks(pid: int) -> int:
    # Fields after the command name (which may hold spaces): utime and stime are the 12th and 13th.
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def memory_kb(pid: int) -> dict:
    out = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            out[key] = int(value.split()[0])
    return out


def fmt(seconds: float, unit: str) -> str:
    return f"{seconds / TIME_UNITS[unit]:.1f} {unit}"


def table(seconds: dict, idle: dict) -> list:
    lines = ["| measure | figure | floor (same run) | ratio | target | met |",
             "|---|---|---|---|---|---|"]
    for _, name, label, floor, target, unit in ROWS:
        figure = seconds[name]
        if floor:
            ratio = figure / seconds[floor]
            met = ratio <= target
            lines.append(f"| {label} | {fmt(figure, unit)} | {fmt(seconds[floor], unit)} | {ratio:.2f}x "
                         f"| ≤ {target}x | {'met' if met else 'MISSED'} |")
        else:
            met = figure <= target * TIME_UNITS[unit]
            lines.append(f"| {label} | {fmt(figure, unit)} | – | – | ≤ {target:g} {unit} "
                         f"| {'met' if met else 'MISSED'} |")
    for (name, program) in SERVICES:
        i = idle[name]
        cpu_met = i["cpu_percent"] <= IDLE_CPU_PERCENT
        mem_met = i["VmHWM"] <= IDLE_RESIDENT_KB
        lines.append(f"| {program} idle CPU over {i['seconds']:.0f} s | {i['cpu_percent']:.3f} % of a core | – | – "
                     f"| ≤ {IDLE_CPU_PERCENT} % | {'met' if cpu_met else 'MISSED'} |")
        lines.append(f"| {program} resident (VmRSS / peak VmHWM) | {i['VmRSS'] / 1024:.1f} / {i['VmHWM'] / 1024:.1f} MB "
                     f"| – | – | < 10 MB | {'met' if mem_met else 'MISSED'} |")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin_dir", type=Path)
    parser.add_argument("--quiet-seconds", type=float, default=60.0)
    parser.add_argument("--json", type=Path, help="also write the raw figures here")
    args = parser.parse_args()

    with IdleServices(args.bin_dir) as services:
        services.begin_quiet_period()
        seconds = run_benchmarks(args.bin_dir)
        idle = services.end_quiet_period(args.quiet_seconds)
    if args.json:
        args.json.write_text(json.dumps({"benchmarks": seconds, "idle": idle}, indent=2))
    print("\n".join(table(seconds, idle)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
