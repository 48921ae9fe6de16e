"""Benchmarks of the real client under Xvfb. They print figures and never fail on a slow
machine.

  HARROWDECK_CLIENT=build/src/app/torvane-harrowdeck /usr/bin/python3 bench/benchmarks.py

Figures: start-up time from exec to all seven pages loaded; memory (PSS) of the process
tree; IPC round trip of an admitted command from the main page, next to the raw
script-evaluation round trip as the floor; latency from update_radio_state in the main
page to the state event in the radio overlay's page; idle CPU of the process tree; idle CPU
over 30 s with the background input service polling, for the tree and for the input thread;
the input thread's CPU and wake-ups while the X screen saver blanks the screen; how long a
second start takes to hand over to the running client, with and without a display.
Where the engine floor (../shared/bench-floor) is there, start-up, memory, IPC mean and p99 and
idle CPU are also given as ratios against it, each from one run, and summed up at the end.
"""

import contextlib
import json
import os
import statistics
import subprocess
import shutil
import signal
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import (CLIENT, LOCAL_PAGES, Client, Desktop, FixtureServer, geometry_flood,  # noqa: E402
                     invoke_js, threads_cpu_seconds, visibility_flood, wait_for)


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name; None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def process_tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        fields = stat_fields(entry) if entry.isdigit() else None
        if fields:
            children.setdefault(int(fields[1]), []).append(int(entry))
    tree, stack = [], [pid]
    while stack:
        p = stack.pop()
        tree.append(p)
        stack.extend(children.get(p, []))
    return tree


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ticks(pids):
    total = 0
    for p in pids:
        fields = stat_fields(p)
        if fields:
            total += int(fields[11]) + int(fields[12])  # user and system time
    return total


def tree_cpu_seconds(pids):
    """CPU time of every thread of `pids` (the scheduler's nanosecond figure, summed)."""
    total = 0.0
    for pid in pids:
        total += sum(threads_cpu_seconds(pid).values())
    return total


def idle_cpu_percent(root, seconds):
    """CPU of the process tree under `root` over `seconds`, in % of one core."""
    pids = process_tree(root)
    before = tree_cpu_seconds(pids)
    time.sleep(seconds)
    return (tree_cpu_seconds(pids) - before) / seconds * 100


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def all_pages_loaded(client):
    targets = client.targets()
    if len(targets) < 7:
        return False
    for label in list(LOCAL_PAGES) + ["main"]:
        if client.page(label).evaluate("document.readyState") != "complete":
            return False
    return True


def bench_startup(desktop, runs=3):
    times, memory = [], []
    for _ in range(runs):
        client = Client(desktop)
        try:
            wait_for(lambda: all_pages_loaded(client), 60, interval=0.02, what="all pages loaded")
            times.append(time.monotonic() - client.started)
            time.sleep(2)
            memory.append(pss_kib(process_tree(client.proc.pid)))
        finally:
            client.close()
    print(f"start-up to all seven pages loaded: median {statistics.median(times) * 1000:.0f} ms "
          f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)})")
    print(f"memory of the process tree (PSS) after start-up: median {statistics.median(memory) / 1024:.1f} MiB")


FLOOR = "/tmp/bench-floor-build/floor"  # built by the floor's side-by-side
RATIOS = {}  # figure -> (floor, client, ratio), for the summary at the end
IDLE_SETTLE_S, IDLE_SPAN_S = 5, 30


def floor_pages_loaded(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=2) as r:
            targets = [t for t in json.load(r) if t.get("type") == "page"]
    except OSError:
        return False
    if len(targets) < 7:
        return False
    from harness import Page
    for target in targets:
        page = Page(target["webSocketDebuggerUrl"])
        try:
            if page.evaluate("document.readyState", await_promise=False) != "complete":
                return False
        finally:
            page.close()
    return True


def floor_idle_cpu(desktop):
    """The floor's idle CPU, measured as the client's: all seven pages loaded, a settling
    pause, then the process tree over the same span. None when the floor is not built."""
    if not os.path.exists(FLOOR):
        return None
    from harness import free_port, profile_env
    home = tempfile.mkdtemp(prefix="bench-floor-home-")
    port = free_port()
    env = desktop.env()
    env.update(profile_env(home))
    env.update(QTWEBENGINE_REMOTE_DEBUGGING=f"127.0.0.1:{port}", FLOOR_MAIN_URL="https://harrowdeck.example/",
               FLOOR_HOLD_MS=str((IDLE_SETTLE_S + IDLE_SPAN_S + 60) * 1000))
    if not any(v in env for v in ("QT_QUICK_BACKEND", "QSG_RHI_BACKEND")):
        env["QT_QUICK_BACKEND"] = "software"  # as the floor's side-by-side runs it on Xvfb
    proc = subprocess.Popen([FLOOR, "start", os.path.join(home, "profile")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_for(lambda: floor_pages_loaded(port), 60, interval=0.05, what="floor pages loaded")
        time.sleep(IDLE_SETTLE_S)
        return idle_cpu_percent(proc.pid, IDLE_SPAN_S)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(5)
        shutil.rmtree(home, ignore_errors=True)


def close_debugging_sessions(client):
    """An attached remote-debugging session keeps its page busy: none stays open while idle
    CPU is measured (the floor's are closed after each look as well)."""
    for page in client.pages.values():
        page.close()
    client.pages.clear()


def client_idle_cpu(desktop):
    client = Client(desktop)
    try:
        wait_for(lambda: all_pages_loaded(client), 60, interval=0.05, what="all pages loaded")
        close_debugging_sessions(client)
        time.sleep(IDLE_SETTLE_S)
        return idle_cpu_percent(client.proc.pid, IDLE_SPAN_S)
    finally:
        client.close()


def bench_idle_against_floor(desktop):
    """Idle CPU of the tree with every page loaded and the default start page, floor and
    client one after the other on the same display."""
    floor = floor_idle_cpu(desktop)
    client = client_idle_cpu(desktop)
    if floor is None:
        print(f"idle CPU of the process tree, pages loaded: client {client:.2f} % of one core over {IDLE_SPAN_S} s")
        return
    ratio = client / floor if floor > 0 else float("inf")
    RATIOS["idle CPU (% of a core)"] = (floor, client, ratio)
    print(f"idle CPU of the process tree, pages loaded, over {IDLE_SPAN_S} s: floor {floor:.2f} %, "
          f"client {client:.2f} % of one core, ratio {ratio:.2f}")


IPC_MEAN = []  # the client's mean IPC round trip, for the ratio against the floor
IPC_P99 = []  # and its 99th percentile


def bench_floor(client_path):
    """The engine floor measured in the same run (../shared/bench-floor, when it is there):
    start-up and memory side by side, and the floor's IPC round trip for the ratio."""
    floor = os.path.join(HERE, "..", "..", "shared", "bench-floor")
    if not os.path.exists(os.path.join(floor, "side-by-side")):
        print("engine floor: not found (../shared/bench-floor); absolute figures only")
        return None
    figures = {}
    side_by_side = [os.path.join(floor, "side-by-side"), client_path]
    # Where OpenGL is only emulated (no direct rendering, as on Xvfb) the client composes its
    # windows in software and the floor through the emulation; the second pairing has both
    # compose in software, the like-for-like comparison there.
    software = dict(os.environ, QT_QUICK_BACKEND="software")
    for name, argv, env in (("side-by-side", side_by_side, None),
                            ("side-by-side, both composing in software", side_by_side, software),
                            ("run", [os.path.join(floor, "run")], None)):
        try:
            result = subprocess.run(argv, capture_output=True, text=True, timeout=1200, env=env)
            line = [l for l in result.stdout.splitlines() if l.startswith("{")][-1]
            figures[name] = json.loads(line)
        except Exception as error:  # noqa: BLE001 - the benchmark prints, it never fails
            print(f"engine floor: {name} gave no figures ({error})")
    for name in ("side-by-side", "side-by-side, both composing in software"):
        if name not in figures:
            continue
        f = figures[name]
        if name != "side-by-side":
            print(f"{name}:")
        print(f"start-up, exec to all seven pages loaded: floor {f['floor_start_ms']} ms, client "
              f"{f['client_start_ms']} ms, ratio {f['start_ratio']}")
        print(f"PSS of the process tree 3 s after: floor {f['floor_pss_mib']} MiB, client {f['client_pss_mib']} MiB, "
              f"ratio {f['pss_ratio']}")
        suffix = "" if name == "side-by-side" else " (both composing in software)"
        RATIOS["start-up (ms)" + suffix] = (f["floor_start_ms"], f["client_start_ms"], f["start_ratio"])
        RATIOS["PSS (MiB)" + suffix] = (f["floor_pss_mib"], f["client_pss_mib"], f["pss_ratio"])
    return figures.get("run")


@contextlib.contextmanager
def client_on_fixture_page(desktop):
    """A client whose main window shows the fixture page, with its overlay page loaded."""
    client = Client(desktop)
    server = FixtureServer(8000)
    try:
        page = client.navigate_main("http://127.0.0.1:8000/main.html")
        client.wait_loaded("overlay")
        yield client, page
    finally:
        client.close()
        server.close()


def record_ipc(page, rounds):
    """Round trips of an admitted command, timed in the page after a warm-up; kept for the
    ratio against the floor."""
    ipc = page.evaluate(f"""(async () => {{
            const api = window.__HARROWDECK__, times = [];
            for (let i = 0; i < 200; i++) await api.invoke('get_desktop_bridge_status').catch(() => null);
            for (let i = 0; i < {rounds}; i++) {{
                const t = performance.now();
                await api.invoke('get_desktop_bridge_status').catch(() => null);
                times.push(performance.now() - t);
            }}
            return times;
        }})()""")
    IPC_MEAN.append(statistics.mean(ipc))
    IPC_P99.append(percentile(ipc, 0.99))
    return ipc


def bench_ipc_in_fresh_client(desktop, rounds=2000):
    """One more IPC run in a client of its own (the floor's figure is the median of three)."""
    with client_on_fixture_page(desktop) as (_, page):
        record_ipc(page, rounds)


def bench_ipc_and_updates(desktop, rounds=2000):
    with client_on_fixture_page(desktop) as (client, page):
        ipc = record_ipc(page, rounds)
        floor = []
        for _ in range(rounds):
            t = time.perf_counter()
            page.evaluate("1", await_promise=False)
            floor.append((time.perf_counter() - t) * 1000)
        print(f"IPC round trip of get_desktop_bridge_status from main: mean {statistics.mean(ipc):.3f} ms, "
              f"median {statistics.median(ipc):.3f} ms, p99 {percentile(ipc, 0.99):.3f} ms ({rounds} calls)")
        print(f"raw script evaluation round trip (remote debugging) in main: median {statistics.median(floor):.3f} ms, "
              f"p99 {percentile(floor, 0.99):.3f} ms")

        overlay = client.page("overlay")
        overlay.evaluate("""window.__HARROWDECK__.event.listen('tqh://radio-state', m => {
            (window.__received = window.__received || []).push([m.payload.message, performance.timeOrigin + performance.now()]);
        })""")
        latencies = []
        for i in range(100):
            sent = page.evaluate(f"""(async () => {{
                const t = performance.timeOrigin + performance.now();
                await window.__HARROWDECK__.invoke('update_radio_state', {{payload: {{state: 'receive',
                    stateLabel: 'EMPFANG', operation: 'BENCH', channel: 'K1', channelColor: '#ff0000',
                    messageLabel: 'M', message: 'bench {i}', messageFontSize: 16}}}});
                return t;
            }})()""")
            received = wait_for(lambda: [r for r in (overlay.evaluate("window.__received || []")) if r[0] == f"bench {i}"],
                                10, interval=0.005, what="state event")
            latencies.append(received[0][1] - sent)
        print(f"update_radio_state in main to tqh://radio-state in the overlay page: median "
              f"{statistics.median(latencies):.2f} ms, p99 {percentile(latencies, 0.99):.2f} ms (100 updates)")

        close_debugging_sessions(client)
        pids = process_tree(client.proc.pid)
        before = cpu_ticks(pids)
        time.sleep(5)
        used = (cpu_ticks(pids) - before) / os.sysconf("SC_CLK_TCK")
        print(f"idle CPU of the process tree: {used / 5 * 100:.1f} % of one core over 5 s")


def bench_visibility_flood(desktop, seconds=10):
    """A page that shows and hides an overlay about 1000 times a second: how long a status call
    made meanwhile waits."""
    with client_on_fixture_page(desktop) as (client, page):
        flood = visibility_flood(page, seconds, answered_within=600)
        probes = flood["probes"]
        print(f"status call during a show/hide flood of the radio overlay ({flood['sent']} calls in {seconds} s): "
              f"{len(probes)} answered, median {statistics.median(probes):.1f} ms, worst {max(probes):.1f} ms")


def bench_geometry_floods(desktop, seconds=5):
    """The update page changes its visible window's size, then its position, about 900 times a
    second: how long a status call from the main page waits meanwhile."""
    with client_on_fixture_page(desktop) as (client, page):
        update = client.wait_loaded("update")
        update.evaluate(invoke_js("plugin:window|show"))
        wait_for(lambda: client.mapped("update"), 10, what="update window shown")
        floods = {
            "size": ("plugin:window|set_size",
                     [{"type": "Logical", "width": 600 + 10 * i, "height": 450 + 5 * i} for i in range(7)]),
            "position": ("plugin:window|set_position",
                         [{"type": "Physical", "x": 100 + 20 * i, "y": 80 + 10 * i} for i in range(5)]),
        }
        for name, (command, values) in floods.items():
            flood = geometry_flood(update, page, command, values, seconds, answered_within=600)
            probes = flood["probes"]
            print(f"status call during a {name} flood of the update window ({flood['sent']} calls in {seconds} s): "
                  f"{len(probes)} answered, median {statistics.median(probes):.1f} ms, worst {max(probes):.1f} ms")


def bench_idle_with_input_service(desktop, seconds=30):
    """The client idle with every page loaded while the input service polls every 8 ms."""
    client = Client(desktop)
    try:
        wait_for(lambda: all_pages_loaded(client), 60, what="all pages loaded")
        close_debugging_sessions(client)
        time.sleep(10)  # the engine settles after loading
        if "Nativer Eingabedienst konnte nicht gestartet werden" in client.output():
            print("idle CPU with the input service: the input service did not start")
            return
        pids = process_tree(client.proc.pid)
        tree_before = cpu_ticks(pids)
        threads_before = threads_cpu_seconds(client.proc.pid)
        time.sleep(seconds)
        hz = os.sysconf("SC_CLK_TCK")
        tree = (cpu_ticks(pids) - tree_before) / hz / seconds * 100
        threads_after = threads_cpu_seconds(client.proc.pid)
        used = {}
        for (task, name), total in threads_after.items():
            used[name] = used.get(name, 0) + (total - threads_before.get((task, name), 0)) / seconds * 100
        busiest = sorted(((share, name) for name, share in used.items() if share >= 0.05), reverse=True)[:5]
        print(f"idle CPU with the input service running: process tree {tree:.2f} % of one core, "
              f"of which the input thread {sum(v for k, v in used.items() if k.startswith('harrowdeck-inp')):.2f} % (over {seconds} s); busiest "
              f"threads of the client process: " + ", ".join(f"{name} {share:.2f} %" for share, name in busiest))
    finally:
        client.close()


def bench_second_start(desktop, runs=7):
    """Second starts on a running client's profile, from exec to their exit."""
    client = Client(desktop)
    try:
        client.wait_loaded("search-overlay")
        wait_for(lambda: client.mapped("main"), 30, what="main window")
        for display in (True, False):
            seconds = [client.second_start(display=display)[2] for _ in range(runs)]
            print(f"second start {'with' if display else 'without'} a display: median "
                  f"{statistics.median(seconds) * 1000:.0f} ms (runs: {', '.join(f'{s * 1000:.0f}' for s in seconds)})")
    finally:
        client.close()


def input_thread_counts(pid):
    """(CPU seconds, wake-ups) of the input thread, or None when it is not running."""
    for task in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if not f.read().startswith("harrowdeck-inp"):
                    continue
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            with open(f"/proc/{pid}/task/{task}/status") as f:
                wakeups = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
            return cpu, wakeups
    return None


def bench_input_thread_with_screen_saver(desktop, seconds=20):
    """The input thread while the X screen saver blanks the screen (nothing is read then)."""
    client = Client(desktop)
    try:
        wait_for(lambda: all_pages_loaded(client), 60, what="all pages loaded")
        close_debugging_sessions(client)
        before = wait_for(lambda: input_thread_counts(client.proc.pid), 10, what="the input thread")
        desktop.x("xset", "s", "activate", check=True)
        try:
            before = input_thread_counts(client.proc.pid)
            time.sleep(seconds)
            after = input_thread_counts(client.proc.pid)
        finally:
            desktop.x("xset", "s", "reset")
        print(f"input thread with the screen saver on: {(after[0] - before[0]) * 1000:.1f} ms CPU and "
              f"{after[1] - before[1]} wake-ups in {seconds} s")
    finally:
        client.close()


def main():
    floor_run = bench_floor(CLIENT)
    desktop = Desktop()
    try:
        bench_startup(desktop)
        bench_ipc_and_updates(desktop)
        for _ in range(2):
            bench_ipc_in_fresh_client(desktop)
        if floor_run and IPC_MEAN:
            # Medians over three clients, as the floor's figures are over three runs of its own.
            mean, p99 = statistics.median(IPC_MEAN), statistics.median(IPC_P99)
            print(f"IPC mean round trip against the floor (medians of 3 runs): client {mean:.3f} ms, floor "
                  f"{floor_run['ipc_js_mean_ms']:.3f} ms, ratio {mean / floor_run['ipc_js_mean_ms']:.2f}")
            RATIOS["IPC mean (ms)"] = (floor_run["ipc_js_mean_ms"], mean, mean / floor_run["ipc_js_mean_ms"])
            if floor_run.get("ipc_p99_ms"):
                # The floor's p99 is timed natively (gaps between arriving calls); the client's in
                # the page, whose clock adds up to 0.1 ms: the ratio errs against the client.
                print(f"IPC p99 round trip against the floor: client {p99:.3f} ms (in the page), floor "
                      f"{floor_run['ipc_p99_ms']:.3f} ms (native), ratio {p99 / floor_run['ipc_p99_ms']:.2f}")
                RATIOS["IPC p99 (ms)"] = (floor_run["ipc_p99_ms"], p99, p99 / floor_run["ipc_p99_ms"])
        bench_idle_against_floor(desktop)
        bench_visibility_flood(desktop)
        bench_geometry_floods(desktop)
        bench_idle_with_input_service(desktop)
        bench_input_thread_with_screen_saver(desktop)
        bench_second_start(desktop)
    finally:
        desktop.close()
    if RATIOS:
        print("against the engine floor, each from one run (floor, client, ratio):")
        for figure, (floor, client, ratio) in RATIOS.items():
            print(f"  {figure}: {floor:.3f}, {client:.3f}, {ratio:.2f}")


if __name__ == "__main__":
    main()
