#!/usr/bin/env python3
"""Measures the program against a bare web-view window, `velmora-invoke status` against the
two simulator runs behind it (both listings at once), and `velmora status`, the command line,
against one raw listing run of a simulator that takes its time as a real wsl.exe does, side by
side in one run, and prints one table. Where Wine is given, also `velmora-invoke.exe status`
and `velmora.exe status` under Wine against raw-runs.exe, the same runs of the same wsl.exe
stand-in made with nothing but CreatePipe, CreateProcessW and a wait.

The machine is shared, so absolute times drift between runs; only figures taken interleaved in
the same run are compared, and the ratios are what the goals are about.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
POLL_S = 0.001
# Memory is read this long after the first `status`: the page has loaded and painted by then,
# and both windows get the same time.
SETTLE_S = 1.5
START_LIMIT_S = 60.0


def median_and_spread(values):
    """Median and the interquartile range, which one slow outlier does not move."""
    ordered = sorted(values)
    if len(ordered) < 2:
        return ordered[0], ordered[0], ordered[0]
    q = statistics.quantiles(ordered, n=4, method="inclusive")
    return statistics.median(ordered), q[0], q[2]


def summary(values, unit):
    med, low, high = median_and_spread(values)
    return {"median": med, "p25": low, "p75": high, "min": min(values), "max": max(values),
            "runs": len(values), "unit": unit, "samples": values}


# --- processes --------------------------------------------------------------------------------

def process_table():
    """pid -> (parent pid, name) for every process that can be read right now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            table[int(entry)] = (int(fields["PPid"]), fields["Name"].strip())
        except (OSError, KeyError, ValueError):
            pass
    return table


def tree_of(root):
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            found.append(pid)
            todo.extend(children.get(pid, []))
    return found, table


def kib_field(path, field):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_memory(root):
    """Peak resident memory of the whole process tree, web-view processes included.

    Each process's VmHWM (its own peak RSS) is read from /proc while all of them still run, and
    the peaks are added up. Pages shared between the processes (the WebKit libraries) count once
    per process; that overstates the tree alike for both windows, and Pss, the proportional
    share, is given beside it as the figure that counts shared pages once. Counting by a cgroup
    or wait4's rusage would not do: rusage covers only children that have been waited for, and
    the WebKit processes are ended with their window.
    """
    pids, table = tree_of(root)
    hwm = sum(kib_field(f"/proc/{pid}/status", "VmHWM") for pid in pids)
    pss = sum(kib_field(f"/proc/{pid}/smaps_rollup", "Pss") for pid in pids)
    names = sorted(table[pid][1] for pid in pids if pid in table)
    return hwm, pss, names


def reap_orphans():
    """As child subreaper the bench adopts processes whose parent ended; collect them."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_group(process):
    """Ends the process group that `process` leads (it was started in a session of its own)."""
    for sig, wait_s in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=wait_s)
            break
        except subprocess.TimeoutExpired:
            continue
    # The web processes may take a moment longer to notice that their window has gone.
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline:
        reap_orphans()
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.01)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    reap_orphans()


# --- one start of a window --------------------------------------------------------------------

def start_program(args, env, sim_log, stderr):
    """Time from start to the first answered `status` of the program.

    The page asks `status` as soon as its script has loaded; with nothing running the command
    starts the running list and the full list together, and the simulator logs each run. The
    clock stops when the full list's line appears, so the program is measured from outside
    without any change to it; the figure leaves out the runs themselves and the trip of the
    answer back to the page, which a separate row measures.
    """
    if os.path.exists(sim_log):
        os.remove(sim_log)
    start = time.monotonic_ns()
    process = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True)
    try:
        while True:
            try:
                with open(sim_log) as f:
                    if any(line.strip() == '["-l","-q"]' for line in f):
                        break
            except FileNotFoundError:
                pass
            if process.poll() is not None:
                raise RuntimeError(f"the program ended with {process.returncode} before `status`")
            if time.monotonic_ns() - start > START_LIMIT_S * 1e9:
                raise RuntimeError("the program never asked `status`")
            time.sleep(POLL_S)
        answered = time.monotonic_ns()
        time.sleep(SETTLE_S)
        memory = tree_memory(process.pid)
    finally:
        end_group(process)
    return (answered - start) / 1e6, memory


def start_baseline(args, env, stderr):
    """The same for the baseline window, whose stub prints the monotonic time of the call."""
    start = time.monotonic_ns()
    process = subprocess.Popen([args.baseline, args.page], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=stderr, start_new_session=True,
                               text=True)
    try:
        line = process.stdout.readline().split()
        if len(line) != 2 or line[0] != "status":
            raise RuntimeError(f"the baseline ended with {process.poll()} before `status`")
        answered = int(line[1]) * 1000
        time.sleep(SETTLE_S)
        memory = tree_memory(process.pid)
    finally:
        end_group(process)
    return (answered - start) / 1e6, memory


# --- one `status` from the command line --------------------------------------------------------

def spawn_quietly(argv, env):
    return os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)])


def spawn_and_wait(argv, env):
    _, status = os.waitpid(spawn_quietly(argv, env), 0)
    return os.waitstatus_to_exitcode(status)


def time_status(program, name, env):
    """One `status` of velmora-invoke or velmora, from its start to its end."""
    start = time.monotonic_ns()
    code = spawn_and_wait([program, "status"], env)
    elapsed = (time.monotonic_ns() - start) / 1e6
    if code != 0:
        raise RuntimeError(f"{name} status exited with {code}")
    return elapsed


def time_floor(args, env):
    """The two simulator runs that `status` makes with nothing running, started directly as it
    starts them: the running list and the full list at once."""
    start = time.monotonic_ns()
    pids = [spawn_quietly([args.wsl, "--list", "--running", "--quiet"], env),
            spawn_quietly([args.wsl, "-l", "-q"], env)]
    codes = [os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) for pid in pids]
    elapsed = (time.monotonic_ns() - start) / 1e6
    if codes != [0, 0]:
        raise RuntimeError(f"the simulator's listings exited with {codes}")
    return elapsed


def time_one_listing(args, env):
    """What `velmora status` cannot do without: one run of the full list."""
    start = time.monotonic_ns()
    code = spawn_and_wait([args.wsl, "-l", "-q"], env)
    elapsed = (time.monotonic_ns() - start) / 1e6
    if code != 0:
        raise RuntimeError(f"the simulator's listing exited with {code}")
    return elapsed


def interleaved(runs, first, second, env):
    """`runs` timings of each, interleaved, each first in every other round, after three of each
    that are not counted."""
    for _ in range(3):
        first(env)
        second(env)
    a, b = [], []
    for i in range(runs):
        if i % 2 == 0:
            a.append(first(env))
            b.append(second(env))
        else:
            b.append(second(env))
            a.append(first(env))
    return a, b


# --- `status` under Wine -----------------------------------------------------------------------

WINE_COMMANDS = {
    # Its own start, the lookup of wsl.exe beside it, and the runs.
    "velmora_invoke": lambda wine, folder, wsl: [wine, os.path.join(folder, "velmora-invoke.exe"),
                                                 "status"],
    # The same through the command line, a console program.
    "velmora": lambda wine, folder, wsl: [wine, os.path.join(folder, "velmora.exe"), "status"],
    # Its own start and the same runs, with the run layer's creation flags: the floor.
    "floor": lambda wine, folder, wsl: [wine, os.path.join(folder, "raw-runs.exe"), wsl],
    # The same without CREATE_NO_WINDOW: Wine then starts no hidden console host for each
    # child, which a captured run also waits for, since the host holds the child's pipe ends.
    "floor_without_console_host": lambda wine, folder, wsl: [
        wine, os.path.join(folder, "raw-runs.exe"), wsl, "--console-host-free"],
}


def time_wine_status(args):
    """Medians of the three Wine programs, interleaved, each first in turn."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(WINEPREFIX=args.wine_prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               # Running, so that `status` makes every run: both listings, then the probe.
               VELMORA_STANDIN_WSL_LISTING="velmora", VELMORA_STANDIN_WSL_RUNNING="velmora")
    folder = os.path.abspath(args.wine_programs)
    wsl = "Z:" + os.path.join(folder, "wsl.exe").replace("/", "\\")
    commands = {name: make(args.wine, folder, wsl) for name, make in WINE_COMMANDS.items()}
    names = list(commands)

    def once(name):
        start = time.monotonic_ns()
        code = spawn_and_wait(commands[name], env)
        elapsed = (time.monotonic_ns() - start) / 1e6
        if code != 0:
            raise RuntimeError(f"{' '.join(commands[name])} under Wine exited with {code}")
        return elapsed

    for name in names:
        once(name)
    samples = {name: [] for name in names}
    for i in range(args.status_runs):
        for name in names[i % len(names):] + names[:i % len(names)]:
            samples[name].append(once(name))
    result = {name: summary(values, "ms") for name, values in samples.items()}
    result["ratio"] = ratio(result["velmora_invoke"]["median"], result["floor"]["median"])
    result["velmora_ratio"] = ratio(result["velmora"]["median"], result["floor"]["median"])
    result["goal"] = 1.10
    return result


# --- the run ----------------------------------------------------------------------------------

def start_xvfb(log):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=log, stderr=log,
                            start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = f.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + display


def ratio(a, b):
    return a / b if b else float("inf")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--cli", required=True, help="velmora, the command line")
    parser.add_argument("--wsl-delay-ms", type=int, default=200,
                        help="how long each run of the simulator takes for the velmora row")
    parser.add_argument("--wsl", required=True, help="the simulator's wsl.exe")
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--page", required=True, help="folder of the three page files")
    parser.add_argument("--stripped-size", type=int, required=True)
    parser.add_argument("--page-size", type=int, required=True)
    parser.add_argument("--page-compressed-size", type=int, required=True)
    parser.add_argument("--starts", type=int, default=15)
    parser.add_argument("--status-runs", type=int, default=50)
    parser.add_argument("--wine", help="wine, to time velmora-invoke.exe status under it")
    parser.add_argument("--wine-programs",
                        help="folder of velmora-invoke.exe, velmora.exe, raw-runs.exe and the wsl.exe "
                             "stand-in")
    parser.add_argument("--wine-prefix", help="the Wine prefix, its server already running")
    parser.add_argument("--wine-skipped", help="why there are no Wine figures")
    parser.add_argument("--json", required=True)
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    args = parser.parse_args()

    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    sim_home = os.path.join(args.work, "sim")
    home = os.path.join(args.work, "home")
    runtime = os.path.join(args.work, "runtime")
    for folder in (sim_home, home, runtime):
        os.makedirs(folder, mode=0o700)
    sim_log = os.path.join(sim_home, "log")
    stderr = open(os.path.join(args.work, "stderr.log"), "w")

    xvfb, display = start_xvfb(stderr)
    try:
        # Both windows get the same surroundings, including the same fresh home for caches.
        env = {
            "PATH": os.path.dirname(os.path.abspath(args.wsl)) + os.pathsep + os.environ["PATH"],
            "HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": display, "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8",
            "VELMORA_WSL_SIM_HOME": sim_home, "VELMORA_WSL_SIM_START_MS": "0",
        }
        if os.geteuid() == 0:
            # WebKit's sandbox refuses to run as root; only this bench runs it so.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"

        # One start each that is not counted fills the caches and the home folder.
        start_program(args, env, sim_log, stderr)
        start_baseline(args, env, stderr)
        program_ms, baseline_ms, program_mem, baseline_mem = [], [], [], []
        for i in range(args.starts):
            # Interleaved, and each goes first in every other round.
            order = ("program", "baseline") if i % 2 == 0 else ("baseline", "program")
            for which in order:
                if which == "program":
                    ms, mem = start_program(args, env, sim_log, stderr)
                    program_ms.append(ms)
                    program_mem.append(mem)
                else:
                    ms, mem = start_baseline(args, env, stderr)
                    baseline_ms.append(ms)
                    baseline_mem.append(mem)
                print(f"  start {i + 1}/{args.starts} {which}: {ms:.0f} ms, "
                      f"{mem[0] / 1024:.0f} MiB", file=sys.stderr)
    finally:
        xvfb.terminate()
        xvfb.wait()
        stderr.close()

    if os.path.exists(sim_log):
        os.remove(sim_log)
    invoke_ms, floor_ms = interleaved(args.status_runs, lambda e: time_status(args.invoke, "velmora-invoke", e),
                                      lambda e: time_floor(args, e), env)
    # A stopped distribution: `velmora status` asks both listings at once, so one listing run
    # is what it cannot go below. Once as the simulator is, once with each run taking its time.
    print("  velmora status ...", file=sys.stderr)
    cli_ms, listing_ms = interleaved(args.status_runs, lambda e: time_status(args.cli, "velmora", e),
                                     lambda e: time_one_listing(args, e), env)
    slow = dict(env, VELMORA_WSL_SIM_DELAY_MS=str(args.wsl_delay_ms))
    slow_cli_ms, slow_listing_ms = interleaved(args.status_runs, lambda e: time_status(args.cli, "velmora", e),
                                               lambda e: time_one_listing(args, e), slow)

    if args.wine:
        print("  status under Wine ...", file=sys.stderr)
        wine_status = time_wine_status(args)
    else:
        wine_status = {"skipped": args.wine_skipped or "no Wine given"}

    result = {
        "start_to_first_status": {
            "program": summary(program_ms, "ms"), "baseline": summary(baseline_ms, "ms"),
            "ratio": ratio(statistics.median(program_ms), statistics.median(baseline_ms)),
            "goal": 1.10},
        "peak_rss_tree": {
            "program": summary([m[0] for m in program_mem], "KiB"),
            "baseline": summary([m[0] for m in baseline_mem], "KiB"),
            "ratio": ratio(statistics.median(m[0] for m in program_mem),
                           statistics.median(m[0] for m in baseline_mem)),
            "goal": 1.10,
            "processes": {"program": program_mem[-1][2], "baseline": baseline_mem[-1][2]}},
        "pss_tree": {
            "program": summary([m[1] for m in program_mem], "KiB"),
            "baseline": summary([m[1] for m in baseline_mem], "KiB"),
            "ratio": ratio(statistics.median(m[1] for m in program_mem),
                           statistics.median(m[1] for m in baseline_mem))},
        "status_command": {
            "velmora_invoke": summary(invoke_ms, "ms"), "floor": summary(floor_ms, "ms"),
            "ratio": ratio(statistics.median(invoke_ms), statistics.median(floor_ms)),
            "goal": 1.20},
        "velmora_status": {
            "velmora": summary(slow_cli_ms, "ms"), "one_listing": summary(slow_listing_ms, "ms"),
            "wsl_delay_ms": args.wsl_delay_ms,
            "ratio": ratio(statistics.median(slow_cli_ms), statistics.median(slow_listing_ms)),
            "goal": 1.05,
            "without_delay": {
                "velmora": summary(cli_ms, "ms"), "one_listing": summary(listing_ms, "ms"),
                "ratio": ratio(statistics.median(cli_ms), statistics.median(listing_ms))}},
        "status_command_wine": wine_status,
        "sizes": {"stripped_executable": args.stripped_size, "page": args.page_size,
                  "page_compressed": args.page_compressed_size, "unit": "bytes"},
        "machine": {"cores": os.cpu_count(), "load_average": os.getloadavg()},
    }
    with open(args.json, "w") as f:
        json.dump(result, f, indent=2)
        f.write("\n")

    def row(name, a, b, r, goal, fmt):
        verdict = "" if goal is None else ("ok" if r <= goal else "MISSED")
        goal_text = "" if goal is None else f"<= {goal:.2f}"
        print(f"{name:<30} {fmt(a):>22} {fmt(b):>22} {r:>6.2f} {goal_text:>8} {verdict}")

    ms = lambda s: f"{s['median']:.1f} ({s['p25']:.1f}-{s['p75']:.1f})"
    mib = lambda s: f"{s['median'] / 1024:.1f} ({s['p25'] / 1024:.1f}-{s['p75'] / 1024:.1f})"
    s, m, p, c = (result[k] for k in ("start_to_first_status", "peak_rss_tree", "pss_tree",
                                      "status_command"))
    print(f"{'':<30} {'program':>22} {'baseline / floor':>22} {'ratio':>6} {'goal':>8}")
    # The floor of each row: the bare window; the raw runs that the command makes; one listing.
    row(f"start to status, ms ({args.starts}x)", s["program"], s["baseline"], s["ratio"], 1.10, ms)
    row("peak RSS of tree, MiB", m["program"], m["baseline"], m["ratio"], 1.10, mib)
    row("Pss of tree, MiB", p["program"], p["baseline"], p["ratio"], None, mib)
    row(f"status command, ms ({args.status_runs}x)", c["velmora_invoke"], c["floor"], c["ratio"],
        1.20, ms)
    v = result["velmora_status"]
    row(f"velmora status, {args.wsl_delay_ms} ms wsl.exe", v["velmora"], v["one_listing"],
        v["ratio"], v["goal"], ms)
    q = v["without_delay"]
    row("  with the simulator as is", q["velmora"], q["one_listing"], q["ratio"], None, ms)
    w = result["status_command_wine"]
    if "skipped" in w:
        print(f"{'status under Wine':<30} skipped: {w['skipped']}")
    else:
        row(f"status under Wine, ms ({args.status_runs}x)", w["velmora_invoke"], w["floor"],
            w["ratio"], w["goal"], ms)
        row("  velmora.exe status", w["velmora"], w["floor"], w["velmora_ratio"], w["goal"], ms)
        free = w["floor_without_console_host"]
        row("  floor without console host", free, w["floor"],
            ratio(free["median"], w["floor"]["median"]), None, ms)
    z = result["sizes"]
    print(f"{'stripped executable':<30} {z['stripped_executable'] / 1024:>18.1f} KiB")
    print(f"{'embedded page':<30} {z['page_compressed'] / 1024:>18.1f} KiB "
          f"(Brotli; {z['page'] / 1024:.1f} KiB uncompressed)")
    print("medians, with the interquartile range in brackets; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"written to {args.json}")


if __name__ == "__main__":
    main()
