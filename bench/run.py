#!/usr/bin/env python3
"""Benchmarks of the programmers, the simulated line and the HEX loader.

    python3 bench/run.py            build (Release, build/bench), run all six, write
                                    bench/results/*.json, docs/PERFORMANCE.md, docs/performance.svg
    python3 bench/run.py --no-build use the programs already in build/bench
    python3 bench/run.py --report   only regenerate the report and plot from bench/results
    python3 bench/run.py --only loader   run only some (programming, loader, scale, latency;
                                         repeatable)

"programming" also runs every row through the Windows path when wine and the mingw-w64 cross
compiler are there: the mingw-i686 preset (build/mingw-i686) builds Kestova.dll, Marivel.dll and
bench/win/WinProgram.cpp, which are registered in a Wine prefix of their own (build/bench/
wineprefix) and driven against the same simulators, whose ptys are COM ports of the prefix.

Timing-sensitive: run it on an otherwise quiet machine. A full run takes about twenty minutes
(a third of it the Windows path).
Only the Python standard library is used.
"""

import argparse
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
BIN = os.path.join(BUILD, "isp", "bin")
BENCH_BIN = os.path.join(BUILD, "bin")
RESULTS = os.path.join(ROOT, "bench", "results")
DOCS = os.path.join(ROOT, "docs")

LPC_BAUDS = [115200, 230400, 460800]
ATMEL_BAUDS = [115200, 230400]
LPC_GOALS = {115200: 1.05, 460800: 1.10}  # 230400 is measured, it has no goal of its own
ATMEL_GOAL = 1.10
CPU_GOAL = 0.05
LOADER_SPEED_GOAL = 1.5
LOADER_MEMORY_GOAL = 3.5
SCALE_GOAL = 1.10
WIN_GOALS = {115200: 1.10}  # Windows path: elapsed / bound
WIN_LINUX_GOAL = 1.05  # Windows path: elapsed / the Linux row's elapsed
WIN_BUILD = os.path.join(ROOT, "build", "mingw-i686")
WIN_BIN = os.path.join(WIN_BUILD, "bin")
WINE_PREFIX = os.path.join(BUILD, "wineprefix")
WIN_PORT = "COM5"
SCALE_COUNTS = [8, 32]  # simulated targets programmed together by one process
LATENCY_TIMERS = [0, 1, 16]  # ms of a USB adapter's latency timer (0: none)
REPEATS = 5  # short runs are repeated and their median kept


# ------------------------------------------------------------------ helpers


def rel(path):
    return os.path.relpath(path, ROOT)


def build():
    cache = os.path.join(BUILD, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            home = [l for l in f if l.startswith("CMAKE_HOME_DIRECTORY")]
        if not home or os.path.realpath(home[0].split("=", 1)[1].strip()) != os.path.join(
                ROOT, "bench"):
            shutil.rmtree(BUILD)
    # -O2: GCC 12 at -O3 reports false -Wrestrict warnings in std::string
    # concatenations (tools/common/Json.cpp, FileSettingsStore.cpp), which
    # warnings-as-errors turns into a failed build.
    subprocess.run(["cmake", "-S", os.path.join(ROOT, "bench"), "-B", BUILD, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-Wno-dev"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD], check=True)


def write_hex(path, data, record=32, base=0):
    """Intel HEX of data at base, `record` bytes per data record."""
    lines = []
    segment = -1
    for offset in range(0, len(data), record):
        address = base + offset
        if address >> 16 != segment:
            segment = address >> 16
            fields = [2, 0, 0, 4, segment >> 8, segment & 0xFF]
            lines.append(":" + "".join("%02X" % b for b in fields) +
                         "%02X" % (-sum(fields) & 0xFF))
        chunk = data[offset:offset + record]
        low = address & 0xFFFF
        fields = [len(chunk), low >> 8, low & 0xFF, 0] + list(chunk)
        lines.append(":" + "".join("%02X" % b for b in fields) + "%02X" % (-sum(fields) & 0xFF))
    lines.append(":00000001FF")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def image_bytes(size, seed):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(size))


def run_child(argv, env=None, timeout=600):
    """Runs argv; wall seconds, CPU seconds (user + system of the child), exit status, stdout."""
    began = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - began
    child.returncode = os.waitstatus_to_exitcode(status)
    return {
        "seconds": wall,
        "cpuSeconds": usage.ru_utime + usage.ru_stime,
        "userSeconds": usage.ru_utime,
        "systemSeconds": usage.ru_stime,
        "status": child.returncode,
        "stdout": out.decode(errors="replace"),
    }


class Sim:
    """A simulator on a pty, with --stats; stop() returns its statistics."""

    def __init__(self, program, baud, work, name, extra=()):
        self.stats = os.path.join(work, name + ".stats.json")
        self.flash = os.path.join(work, name + ".flash.bin")
        argv = [os.path.join(BIN, program), "--stats", self.stats, "--flash-out", self.flash]
        if baud:
            argv += ["--baud", str(baud)]
        argv += list(extra)
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.cpuSeconds = 0.0
        self.port = self.proc.stdout.readline().decode().strip()
        if not self.port:
            raise RuntimeError(program + " did not start")
        time.sleep(0.05)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = 0
        self.cpuSeconds = usage.ru_utime + usage.ru_stime
        with open(self.stats) as f:
            return json.load(f)


def environment(work):
    env = dict(os.environ)
    # Settings files of our own: the defaults (level 0, no log file) instead
    # of whatever this machine's /etc holds.
    env["KESTOVA_LOG_SETTINGS"] = os.path.join(work, "kestova-log.conf")
    env["MARIVEL_LOG_SETTINGS"] = os.path.join(work, "marivel-log.conf")
    return env


def machine():
    load = os.getloadavg()
    return {
        "cpus": os.cpu_count(),
        "kernel": platform.release(),
        "python": platform.python_version(),
        "loadAverage": [round(x, 2) for x in load],
        "date": time.strftime("%Y-%m-%d %H:%M:%S"),
    }


def save(name, data):
    os.makedirs(RESULTS, exist_ok=True)
    data["machine"] = machine()
    with open(os.path.join(RESULTS, name + ".json"), "w") as f:
        json.dump(data, f, indent=2)
        f.write("\n")


def median_run(runs):
    """The run with the median elapsed time."""
    ordered = sorted(runs, key=lambda r: r["seconds"])
    return ordered[len(ordered) // 2]


# ------------------------------------------------------------ Windows path


def windows_available():
    return shutil.which("wine") is not None and shutil.which("i686-w64-mingw32-g++-posix") is not None


def build_windows():
    subprocess.run(["cmake", "--preset", "mingw-i686"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "mingw-i686", "--target", "KestovaServer",
                    "MarivelServer", "win-program"], cwd=ROOT, check=True)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Wine:
    """A prefix of the benchmarks with both servers registered; its wineserver stays up for the
    whole run, so that each job pays only the start of its own process."""

    def __init__(self):
        self.env = dict(os.environ)
        self.env.update({"WINEPREFIX": WINE_PREFIX, "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml="})
        self.env.pop("DISPLAY", None)
        if not os.path.isdir(os.path.join(WINE_PREFIX, "drive_c")):
            os.makedirs(WINE_PREFIX, exist_ok=True)
            subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for dll in ("Kestova.dll", "Marivel.dll"):
            subprocess.run(["wine", "regsvr32", "/s", windows_path(os.path.join(WIN_BIN, dll))],
                           env=self.env, check=True)
        self.link = os.path.join(WINE_PREFIX, "dosdevices", WIN_PORT.lower())

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.server.wait(timeout=30)


def win_program_once(family, baud, hexfile, work, wine, name):
    if os.path.lexists(wine.link):
        os.remove(wine.link)
    sim = Sim("%s-target-sim" % family, baud, work, name, ["--link", wine.link])
    argv = ["wine", os.path.join(WIN_BIN, "win-program.exe"), family, windows_path(hexfile),
            WIN_PORT, str(baud)]
    result = run_child(argv, wine.env)
    stats = sim.stop()
    lines = [l for l in result["stdout"].splitlines() if l.startswith("{")]
    answer = json.loads(lines[-1]) if lines else {}
    if result["status"] != 0 or answer.get("result") != 0:
        raise RuntimeError("Windows %s at %d failed: %s" % (family, baud, result["stdout"]))
    bound = stats["boundSeconds"]
    return {
        "seconds": round(answer["seconds"], 4),
        "programSeconds": round(answer["programSeconds"], 4),
        "processSeconds": round(result["seconds"], 4),
        "processCpuSeconds": round(result["cpuSeconds"], 4),
        "boundSeconds": round(bound, 4),
        "ratio": round(answer["seconds"] / bound, 4),
        "exchanges": stats["exchanges"],
        "hostWaitMicrosPerExchange": round(stats["hostWaitSeconds"] /
                                           max(1, stats["exchanges"]) * 1e6, 1),
        "lateMicrosPerExchange": round(stats["lateSeconds"] / max(1, stats["exchanges"]) * 1e6, 1),
    }


def windows_row(family, label, size, baud, runs, linux_row):
    row = dict(median_run(runs))
    row["ratios"] = [r["ratio"] for r in runs]
    row["family"] = family
    row["image"] = label
    row["imageBytes"] = size
    row["baud"] = baud
    row["goal"] = WIN_GOALS.get(baud)
    row["met"] = None if row["goal"] is None else row["ratio"] <= row["goal"]
    row["linuxSeconds"] = linux_row["seconds"]
    row["vsLinux"] = round(row["seconds"] / linux_row["seconds"], 4)
    row["vsLinuxGoal"] = WIN_LINUX_GOAL
    row["vsLinuxMet"] = row["vsLinux"] <= WIN_LINUX_GOAL
    row["extraMicrosPerExchange"] = round(
        (row["seconds"] - linux_row["seconds"]) / max(1, row["exchanges"]) * 1e6, 1)
    print("win   %-6s %-9s %6d baud: %.3f s, bound %.3f s, ratio %.4f (goal %s), "
          "%.4f x Linux" % (family, label, baud, row["seconds"], row["boundSeconds"],
                            row["ratio"], row["goal"], row["vsLinux"]), flush=True)
    return row


# -------------------------------------------------------------- programming


def program_once(family, baud, hexfile, work, env, name, sim_extra=()):
    if family == "lpc":
        sim = Sim("lpc-target-sim", baud, work, name, sim_extra)
        argv = [os.path.join(BIN, "kestova"), "program", hexfile, "--port", sim.port,
                "--baud", str(baud), "--progress", "none", "--json"]
    else:
        sim = Sim("atmel-target-sim", baud, work, name, sim_extra)
        argv = [os.path.join(BIN, "marivel"), "program", hexfile, "--port", sim.port,
                "--baud", str(baud), "--erase", "--progress", "none", "--json"]
    result = run_child(argv, env)
    stats = sim.stop()
    answer = json.loads(result["stdout"]) if result["stdout"].strip() else {}
    if result["status"] != 0 or answer.get("result") != 0:
        raise RuntimeError("%s at %d failed: %s" % (family, baud, result["stdout"]))
    bound = stats["boundSeconds"]
    exchanges = max(1, stats["exchanges"])
    return {
        "seconds": round(result["seconds"], 4),
        "runSeconds": answer.get("seconds"),
        "boundSeconds": round(bound, 4),
        "ratio": round(result["seconds"] / bound, 4),
        "cpuSeconds": round(result["cpuSeconds"], 4),
        "cpuShare": round(result["cpuSeconds"] / result["seconds"], 4),
        "exchanges": stats["exchanges"],
        "charsSent": stats["charsSent"],
        "charsReceived": stats["charsReceived"],
        "lineChars": stats["lineChars"],
        "lineSpanSeconds": round(stats["lineSpanSeconds"], 4),
        "hostWaitMicrosPerExchange": round(stats["hostWaitSeconds"] / exchanges * 1e6, 1),
        "lateMicrosPerExchange": round(stats["lateSeconds"] / exchanges * 1e6, 1),
        "stats": stats,
    }


def bench_programming(family, bauds, images, work, env, wine=None, win_rows=None):
    """The Linux rows; with wine, the same image and baud through the Windows path right
    after each Linux row (into win_rows)."""
    rows = []
    for label, path, size in images:
        for baud in bauds:
            repeats = REPEATS if size <= 32768 else 1
            runs = [program_once(family, baud, path, work, env, "%s-%s-%d" % (family, label, baud))
                    for _ in range(repeats)]
            row = dict(median_run(runs))
            row["ratios"] = [r["ratio"] for r in runs]
            row["image"] = label
            row["imageBytes"] = size
            row["baud"] = baud
            goal = LPC_GOALS.get(baud) if family == "lpc" else ATMEL_GOAL
            row["goal"] = goal
            row["met"] = None if goal is None else row["ratio"] <= goal
            row["cpuMet"] = row["cpuShare"] <= CPU_GOAL
            program = "kestova program" if family == "lpc" else "marivel program"
            sim = "lpc-target-sim" if family == "lpc" else "atmel-target-sim"
            row["command"] = ("%s --baud %d --stats S.json &  %s %s --port PTY --baud %d%s "
                              "--progress none --json" %
                              (sim, baud, program, label + ".hex", baud,
                               " --erase" if family == "atmel" else ""))
            print("%-5s %-6s %6d baud: %.3f s, bound %.3f s, ratio %.4f (goal %s), cpu %.2f %%" %
                  (family, label, baud, row["seconds"], row["boundSeconds"], row["ratio"], goal,
                   100 * row["cpuShare"]), flush=True)
            rows.append(row)
            if wine is not None:
                win_runs = [win_program_once(family, baud, path, work, wine,
                                             "win-%s-%s-%d" % (family, label, baud))
                            for _ in range(repeats)]
                win_rows.append(windows_row(family, label, size, baud, win_runs, row))
    return rows


def bench_silence(work, env, lpc_hex, atmel_hex):
    """A target that falls silent mid-run: the programmer waits out its timeout in empty
    reads (5000 of them for an LPC data line's echo) and fails with its code."""
    rows = []
    cases = (("lpc", "lpc-target-sim", "silent-after:30",
              lambda port: [os.path.join(BIN, "kestova"), "program", lpc_hex, "--port", port,
                            "--baud", "115200", "--progress", "none", "--json"],
              "kestova program lpc-32k.hex --port PTY --baud 115200 --json"),
             ("atmel", "atmel-target-sim", "silent-after:3000",
              lambda port: [os.path.join(BIN, "marivel"), "program", atmel_hex, "--port", port,
                            "--baud", "115200", "--erase", "--progress", "none", "--json"],
              "marivel program atmel-32k.hex --port PTY --baud 115200 --erase --json"))
    for family, sim, fault, argv, shown in cases:
        target = Sim(sim, 115200, work, family + "-silent", ["--fault", fault])
        result = run_child(argv(target.port), env)
        target.stop()
        share = result["cpuSeconds"] / result["seconds"]
        rows.append({
            "family": family,
            "command": "%s --baud 115200 --fault %s &  %s" % (sim, fault, shown),
            "seconds": round(result["seconds"], 4),
            "cpuSeconds": round(result["cpuSeconds"], 4),
            "cpuShare": round(share, 4),
            "status": result["status"],
            "met": share <= CPU_GOAL,
        })
        print("silent %-5s: %.3f s (exit %d), cpu %.2f %%" %
              (family, result["seconds"], result["status"], 100 * share), flush=True)
    return rows


def bench_scale(work, env, hexfile):
    def once(count):
        sims = [Sim("lpc-target-sim", 115200, work, "scale-%d-%d" % (count, i))
                for i in range(count)]
        argv = [os.path.join(BIN, "kestova"), "program", hexfile, "--baud", "115200",
                "--progress", "none", "--json"]
        for sim in sims:
            argv += ["--port", sim.port]
        result = run_child(argv, env)
        for sim in sims:
            sim.stop()
        if result["status"] != 0:
            raise RuntimeError("parallel programming failed: " + result["stdout"])
        result["simCpuSeconds"] = sum(sim.cpuSeconds for sim in sims)
        return result

    rows = []
    for count in SCALE_COUNTS:
        alone = []
        together = []
        for _ in range(REPEATS):
            alone.append(once(1))
            together.append(once(count))
        one = median_run(alone)
        many = median_run(together)
        ratio = many["seconds"] / one["seconds"]
        row = {
            "targets": count,
            "baud": 115200,
            "image": "lpc-32k",
            "oneSeconds": round(one["seconds"], 4),
            "allSeconds": round(many["seconds"], 4),
            "ratio": round(ratio, 4),
            "ratios": [round(t["seconds"] / a["seconds"], 4) for a, t in zip(alone, together)],
            "cpuShareOne": round(one["cpuSeconds"] / one["seconds"], 4),
            "cpuShareAll": round(many["cpuSeconds"] / many["seconds"], 4),
            "cpuSecondsOne": round(one["cpuSeconds"], 4),
            "cpuSecondsAll": round(many["cpuSeconds"], 4),
            "cpuSecondsPerTarget": round(many["cpuSeconds"] / count, 4),
            "simCpuSecondsPerTarget": round(many["simCpuSeconds"] / count, 4),
            "goal": SCALE_GOAL,
            "met": ratio <= SCALE_GOAL,
            "command": "%d x lpc-target-sim --baud 115200 &  kestova program lpc-32k.hex "
                       "--port PTY1 ... --port PTY%d --baud 115200 --progress none --json" %
                       (count, count),
        }
        print("scale: one %.3f s, %d targets %.3f s, ratio %.4f, cpu per target %.3f s" %
              (row["oneSeconds"], count, row["allSeconds"], ratio, row["cpuSecondsPerTarget"]),
              flush=True)
        rows.append(row)
    return {"rows": rows}


def bench_latency(work, env, lpc_hex, atmel_hex):
    """What a USB adapter's latency timer costs a lock-step protocol: the same image through
    the simulators' --latency-timer at 0 (none), 1 and 16 ms."""
    rows = []
    for family, hexfile, label in (("lpc", lpc_hex, "lpc-32k"), ("atmel", atmel_hex,
                                                                   "atmel-32k")):
        base = None
        for timer in LATENCY_TIMERS:
            extra = ["--latency-timer", str(timer)] if timer else []
            run = program_once(family, 115200, hexfile, work, env,
                               "latency-%s-%d" % (family, timer), extra)
            if base is None:
                base = run["seconds"]
            row = {
                "family": family,
                "image": label,
                "baud": 115200,
                "latencyTimerMs": timer,
                "seconds": run["seconds"],
                "boundSeconds": run["boundSeconds"],
                "ratio": run["ratio"],
                "exchanges": run["exchanges"],
                "extraSeconds": round(run["seconds"] - base, 4),
                "extraMsPerExchange": round((run["seconds"] - base) / run["exchanges"] * 1e3, 3),
                "cpuShare": run["cpuShare"],
                "command": "%s --baud 115200%s &  %s program %s.hex --port PTY --baud 115200%s" %
                           ("lpc-target-sim" if family == "lpc" else "atmel-target-sim",
                            " --latency-timer %d" % timer if timer else "",
                            "kestova" if family == "lpc" else "marivel", label,
                            " --erase" if family == "atmel" else ""),
            }
            print("latency %-5s %2d ms: %.3f s (+%.3f s, %.2f ms per exchange)" %
                  (family, timer, row["seconds"], row["extraSeconds"],
                   row["extraMsPerExchange"]), flush=True)
            rows.append(row)
    return {"rows": rows}


# ------------------------------------------------------------------- loader


def bench_loader(work, env):
    data = image_bytes(4 * 1024 * 1024, 4)
    hexfile = os.path.join(work, "loader-4m.hex")
    write_hex(hexfile, data, 32)
    size = os.path.getsize(hexfile)
    time_program = "/usr/bin/time"
    tools = {
        "kestova image": lambda out: [os.path.join(BIN, "kestova"), "image", hexfile, "--bin",
                                      out],
        "hexload": lambda out: [os.path.join(BENCH_BIN, "hexload"), hexfile, out],
        "objcopy": lambda out: ["objcopy", "-I", "ihex", "-O", "binary", hexfile, out],
        "srec_cat": lambda out: ["srec_cat", hexfile, "-intel", "-o", out, "-binary"],
    }
    samples = {name: [] for name in tools}
    peaks = {name: 0 for name in tools}
    # Interleaved, so that a disturbance of the machine hits all of them.
    for _ in range(7):
        for name, argv in tools.items():
            out = os.path.join(work, name.replace(" ", "-") + ".bin")
            rss = os.path.join(work, "rss.txt")
            result = run_child([time_program, "-f", "%M", "-o", rss] + argv(out), env)
            if result["status"] != 0:
                raise RuntimeError(name + " failed")
            with open(rss) as f:
                peaks[name] = max(peaks[name], int(f.read().split()[-1]))
            samples[name].append(result["seconds"])
            with open(out, "rb") as f:
                if f.read() != data:
                    raise RuntimeError(name + " wrote other bytes")
    rows = {}
    for name in tools:
        seconds = statistics.median(samples[name])
        rows[name] = {
            "seconds": round(seconds, 4),
            "minSeconds": round(min(samples[name]), 4),
            "mibPerSecond": round(4 / seconds, 2),
            "peakKiB": peaks[name],
            "peakPerFileSize": round(peaks[name] * 1024 / size, 3),
        }
    objcopy = rows["objcopy"]["seconds"]
    for name in tools:
        rows[name]["speedVsObjcopy"] = round(objcopy / rows[name]["seconds"], 3)
    # A large file that holds a small image (the end record, then a hole the
    # loader never reads): the loader's memory follows the image.
    sparse_data = image_bytes(64, 5)
    sparse = os.path.join(work, "loader-sparse.hex")
    write_hex(sparse, sparse_data, 32)
    with open(sparse, "r+b") as f:
        f.truncate(1 << 30)
    out = os.path.join(work, "sparse.bin")
    rss = os.path.join(work, "rss.txt")
    if run_child([time_program, "-f", "%M", "-o", rss, os.path.join(BIN, "kestova"), "image",
                  sparse, "--bin", out], env)["status"] != 0:
        raise RuntimeError("kestova image of the sparse file failed")
    with open(rss) as f:
        sparse_peak = int(f.read().split()[-1])
    with open(out, "rb") as f:
        if f.read() != sparse_data:
            raise RuntimeError("kestova image wrote other bytes of the sparse file")
    result = {
        "fileBytes": size,
        "imageBytes": len(data),
        "recordBytes": 32,
        "tools": rows,
        "speedGoal": LOADER_SPEED_GOAL,
        "memoryGoal": LOADER_MEMORY_GOAL,
        "speedMet": rows["kestova image"]["speedVsObjcopy"] >= LOADER_SPEED_GOAL,
        "memoryMet": rows["kestova image"]["peakPerFileSize"] <= LOADER_MEMORY_GOAL,
        "command": "/usr/bin/time -f %M kestova image loader-4m.hex --bin out.bin  (beside "
                   "objcopy -I ihex -O binary and srec_cat -intel -o out -binary on the same "
                   "file; bench/hexload is the loader alone)",
        "sparse": {"fileBytes": 1 << 30, "imageBytes": len(sparse_data), "peakKiB": sparse_peak},
    }
    for name, row in rows.items():
        print("loader %-13s %.4f s (%.2f MiB/s, %.2f x objcopy), peak %d KiB (%.2f x file)" %
              (name, row["seconds"], row["mibPerSecond"], row["speedVsObjcopy"], row["peakKiB"],
               row["peakPerFileSize"]), flush=True)
    print("loader sparse 1 GiB file, 64-byte image: peak %d KiB" % sparse_peak, flush=True)
    return result


def bench_pty_probe():
    """The pseudo-terminal's own round trip, with the line as idle as in a run."""
    out = subprocess.run([os.path.join(BENCH_BIN, "ptyprobe")], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return json.loads(out)


# ------------------------------------------------------------------- report


def verdict(met):
    return "—" if met is None else ("met" if met else "**missed**")


def svg_plot(path, lpc, atmel, scale_rows, loader, windows=()):
    """Bars: each measured ratio beside its goal."""
    bars = []
    for row in lpc:
        bars.append(("LPC %s %d" % (row["image"].split("-")[1], row["baud"]), row["ratio"],
                     row["goal"]))
    for row in atmel:
        bars.append(("Atmel 32k %d" % row["baud"], row["ratio"], row["goal"]))
    for row in windows:
        bars.append(("Win %s %s %d" % ("LPC" if row["family"] == "lpc" else "Atmel",
                                       row["image"].split("-")[1], row["baud"]), row["ratio"],
                     row["goal"]))
    for row in scale_rows:
        bars.append(("%d targets / 1" % row["targets"], row["ratio"], row["goal"]))
    k = loader["tools"]["kestova image"]
    bars.append(("loader time / objcopy", round(1 / k["speedVsObjcopy"], 3),
                 round(1 / loader["speedGoal"], 3)))
    width, height, left, top, bottom = 900, 420, 60, 40, 150
    plot_h = height - top - bottom
    vmax = max(1.2, max(b[1] for b in bars) * 1.05)
    scale_y = plot_h / vmax
    step = (width - left - 20) / len(bars)
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
             'font-family="sans-serif" font-size="11">' % (width, height),
             '<rect width="100%" height="100%" fill="white"/>',
             '<text x="%d" y="20" font-size="14">Elapsed / lower bound (bars) and goal '
             '(red marks); lower is better</text>' % left]
    for tick in [0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5]:
        if tick > vmax:
            break
        y = top + plot_h - tick * scale_y
        parts.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' %
                     (left, y, width - 20, y))
        parts.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>' % (left - 5, y + 4,
                                                                                tick))
    for i, (label, value, goal) in enumerate(bars):
        x = left + i * step + step * 0.15
        w = step * 0.7
        y = top + plot_h - value * scale_y
        ok = goal is None or value <= goal
        parts.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"/>' %
                     (x, y, w, value * scale_y, "#4a90d9" if ok else "#e8a33d"))
        parts.append('<text x="%.1f" y="%.1f" text-anchor="middle">%.3f</text>' %
                     (x + w / 2, y - 4, value))
        if goal is not None:
            gy = top + plot_h - goal * scale_y
            parts.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="red" '
                         'stroke-width="2"/>' % (x - 3, gy, x + w + 3, gy))
        lx = x + w / 2
        ly = top + plot_h + 12
        parts.append('<text x="%.1f" y="%.1f" transform="rotate(40 %.1f %.1f)">%s</text>' %
                     (lx, ly, lx, ly, label))
    parts.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def report():
    def load(name):
        with open(os.path.join(RESULTS, name + ".json")) as f:
            return json.load(f)

    lpc = load("lpc")
    atmel = load("atmel")
    host = load("host-cost")
    loader = load("loader")
    scale = load("scale")
    scale_rows = scale.get("rows", [scale])
    latency = load("latency") if os.path.exists(os.path.join(RESULTS, "latency.json")) else None
    probe = lpc.get("ptyProbe", {})
    windows_runs = []
    if os.path.exists(os.path.join(RESULTS, "windows.json")):
        windows_runs = load("windows")["runs"]
    svg_plot(os.path.join(DOCS, "performance.svg"), lpc["runs"], atmel["runs"], scale_rows,
             loader, windows_runs)

    def run_of(data):
        m = data["machine"]
        return "run of %s, load average %s at its end" % (
            m["date"], " ".join(str(x) for x in m["loadAverage"]))

    out = []
    w = out.append
    w("# Performance")
    w("")
    w("Generated by `python3 bench/run.py` from `bench/results/*.json` (run of %s on %d CPUs, "
      "Linux %s, load average %s at the end). Every figure is a ratio within that one run; "
      "timing on a shared or virtual machine varies by a few per cent between runs." %
      (lpc["machine"]["date"], lpc["machine"]["cpus"], lpc["machine"]["kernel"],
       " ".join(str(x) for x in loader["machine"]["loadAverage"])))
    w("")
    w("![ratios and goals](performance.svg)")
    w("")
    w("**How the bound is counted.** The simulators' `--stats FILE` option writes, at exit, "
      "every exchange of the line (what the host wrote up to its next write after an answer, "
      "and what the target sent meanwhile), grouped by kind, and the lower bound of the run: "
      "the sum over exchanges of max(characters sent, characters received) × 10 / baud. "
      "*Elapsed* is the wall time of the whole programming process, from its start to its "
      "exit (start-up, loading the HEX file, opening the port and closing it included). "
      "CPU is user + system time of that process (`wait4`).")
    w("")

    def floor(r):
        # What this machine's pty path allows: the bound, plus per exchange
        # one round trip of the probe and the one character by which an
        # echo's end trails the end of what it echoes.
        trip = probe.get("medianMicros", 0) * 1e-6
        return r["boundSeconds"] + r["exchanges"] * (trip + 10.0 / r["baud"])

    def table(rows, title, explain_floor=False):
        w("| %s | image | baud | elapsed s | bound s | ratio | goal | verdict | CPU %% | "
          "exchanges | host turnaround µs/exchange | pty floor s | elapsed / floor |" % title)
        w("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in rows:
            w("| %s | %s | %d | %.3f | %.3f | %.4f | %s | %s | %.2f | %d | %.0f | %.3f | %.3f |" %
              (title, r["image"], r["baud"], r["seconds"], r["boundSeconds"], r["ratio"],
               "≤ %.2f" % r["goal"] if r["goal"] else "—", verdict(r["met"]),
               100 * r["cpuShare"], r["exchanges"], r["hostWaitMicrosPerExchange"], floor(r),
               r["seconds"] / floor(r)))
        w("")
        if probe and explain_floor:
            w("*Pty floor*: the bound plus, for every exchange, the median round trip of "
              "`ptyprobe` (%.0f µs in this run, see below) and one character time (the echo of "
              "a line's last character cannot end before that character has arrived). It is "
              "what a lock-step exchange can reach over this machine's pseudo-terminals; "
              "*elapsed / floor* is what is left to the programmer, the simulator and the "
              "process's start and exit." % probe["medianMicros"])
            w("")

    w("## 1. LPC throughput (LPC2148, `kestova program`)")
    w("")
    table(lpc["runs"], "LPC", explain_floor=True)
    w("Reproduce one row: `lpc-target-sim --baud B --stats s.json` (prints the pty), then "
      "`kestova program IMAGE --port PTY --baud B --progress none --json`; stop the simulator "
      "with SIGTERM and read `boundSeconds` from `s.json`. The 32 KiB rows are the median of "
      "%d runs (ratios of all: %s)." %
      (REPEATS, "; ".join("%d: %s" % (r["baud"], ", ".join("%.4f" % x for x in r["ratios"]))
                          for r in lpc["runs"] if r["imageBytes"] <= 32768)))
    w("")
    w("## 2. Atmel throughput (32 KiB with read-back verification, `marivel program --erase`)")
    w("")
    table(atmel["runs"], "Atmel")
    w("Every 128-byte block is written and then read back (display record) and compared; the "
      "bound counts both exchanges of every block.")
    w("")
    windows_file = os.path.join(RESULTS, "windows.json")
    if os.path.exists(windows_file):
        windows = load("windows")
        w("## 2b. Windows path (the same rows through `Kestova.dll` and `Marivel.dll` under Wine)")
        w("")
        w("| family | image | baud | elapsed s | bound s | ratio | goal | verdict | Linux s | "
          "× Linux | goal | verdict | beyond Linux µs/exchange | wine process s |")
        w("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in windows["runs"]:
            w("| %s | %s | %d | %.3f | %.3f | %.4f | %s | %s | %.3f | %.4f | ≤ %.2f | %s | %.0f | "
              "%.3f |" %
              ("LPC" if r["family"] == "lpc" else "Atmel", r["image"], r["baud"], r["seconds"],
               r["boundSeconds"], r["ratio"], "≤ %.2f" % r["goal"] if r["goal"] else "—",
               verdict(r["met"]), r["linuxSeconds"], r["vsLinux"], r["vsLinuxGoal"],
               verdict(r["vsLinuxMet"]), r["extraMicrosPerExchange"], r["processSeconds"]))
        w("")
        w("%s, in the same run as the rows above: each Windows row follows its Linux row, with "
          "the same image, simulator and number of runs (32 KiB rows: median of %d). `bench/win/"
          "WinProgram.cpp` creates the registered object early-bound in a single-threaded "
          "apartment and runs the steps of the Linux command (LPC: ispInit, ispParseHexFile, "
          "ispOpenPort, ispSetOscFrequency, ispSyncTarget, ispReadBootloaderVersion, "
          "ispReadDeviceId, ispProgramDevice, ispDeinit; Atmel: the same with ispEraseDevice "
          "and without the LPC steps). *Elapsed* is that job inside the Windows process, from "
          "creating the object (the DLL's load included) to its release; *wine process* is the "
          "whole `wine win-program.exe` from start to exit, whose start-up and exit are Wine's "
          "(the prefix's wineserver stays up for the whole run). *Beyond Linux* is (elapsed − "
          "Linux elapsed) / exchanges." % (windows["wine"], REPEATS))
        w("")
    w("## 3. Host cost")
    w("")
    w("| run | elapsed s | CPU s | CPU share | goal | verdict |")
    w("|---|---|---|---|---|---|")
    for r in lpc["runs"] + atmel["runs"]:
        w("| %s %s %d | %.3f | %.3f | %.2f %% | ≤ 5 %% | %s |" %
          ("LPC" if r in lpc["runs"] else "Atmel", r["image"], r["baud"], r["seconds"],
           r["cpuSeconds"], 100 * r["cpuShare"], verdict(r["cpuMet"])))
    for r in host["silent"]:
        w("| target falls silent, %s | %.3f | %.3f | %.2f %% | ≤ 5 %% | %s |" %
          (r["family"], r["seconds"], r["cpuSeconds"], 100 * r["cpuShare"], verdict(r["met"])))
    for row in scale_rows:
        w("| %d targets in parallel, one process (per target: %.2f %%) | %.3f | %.3f | %.2f %% | "
          "— | — |" % (row["targets"], 100 * row["cpuShareAll"] / row["targets"],
                       row["allSeconds"], row.get("cpuSecondsAll", float("nan")),
                       100 * row["cpuShareAll"]))
    w("")
    w("Silent rows: %s. The target stops answering partway through and the programmer waits "
      "out its timeout, then fails with its code (exit status 1)." %
      "; ".join("`%s`" % r["command"] for r in host["silent"]))
    w("While the line is silent, a read waits in `poll` for up to 1 ms. When nothing came, it "
      "sleeps out the rest of the millisecond (`support/platform/posix/PosixSerialDevice.cpp`). "
      "So there is no busy waiting, and the silent rows show its cost. In a run, the host "
      "wakes about once per answer: the simulator writes a short answer in one piece.")
    w("")
    w("## 4. Loader (4 MiB image, HEX file of 32-byte records, %.1f MB)" %
      (loader["fileBytes"] / 1e6))
    w("")
    w("| tool | median s | MiB/s | × objcopy's throughput | peak RSS KiB | peak / file size |")
    w("|---|---|---|---|---|---|")
    for name, r in loader["tools"].items():
        w("| `%s` | %.4f | %.1f | %.2f | %d | %.2f |" %
          (name, r["seconds"], r["mibPerSecond"], r["speedVsObjcopy"], r["peakKiB"],
           r["peakPerFileSize"]))
    k = loader["tools"]["kestova image"]
    w("")
    w("Goal (`kestova image`): throughput ≥ %.1f × objcopy's — %.2f, %s; peak memory ≤ %.1f × "
      "file size — %.2f, %s. Median of 7 interleaved runs of each, peak RSS from "
      "`/usr/bin/time -f %%M`, every output compared with the image. `hexload` "
      "(bench/hexload.cpp) is the loader alone: `ParseHexFile` and one `fwrite`." %
      (loader["speedGoal"], k["speedVsObjcopy"], verdict(loader["speedMet"]),
       loader["memoryGoal"], k["peakPerFileSize"], verdict(loader["memoryMet"])))
    if "sparse" in loader:
        s = loader["sparse"]
        w("")
        w("A file of %d MiB that holds an image of %d bytes (its end record, then a hole the "
          "loader never reads): peak RSS of `kestova image` %d KiB. The image buffer starts "
          "small and grows with the records, so memory follows the image, not the file." %
          (s["fileBytes"] >> 20, s["imageBytes"], s["peakKiB"]))
    w("")
    w("## 5. Scale (simulated LPC2148 at 115200 baud, one `kestova program` for all)")
    w("")
    if "rows" in scale:
        w("(%s.)" % run_of(scale))
        w("")
    w("| targets | one target s | all targets s | ratio | goal | verdict | programmer CPU s per "
      "target | simulator CPU s per target |")
    w("|---|---|---|---|---|---|---|---|")
    for row in scale_rows:
        w("| %d | %.3f | %.3f | %.4f | ≤ %.2f | %s | %s | %s |" %
          (row["targets"], row["oneSeconds"], row["allSeconds"], row["ratio"], row["goal"],
           verdict(row["met"]),
           "%.4f" % row["cpuSecondsPerTarget"] if "cpuSecondsPerTarget" in row else "—",
           "%.4f" % row["simCpuSecondsPerTarget"] if "simCpuSecondsPerTarget" in row else "—"))
    w("")
    w("CPU: user + system time of the programming process and of the simulators, divided by "
      "the number of targets. Each simulator spins for the last 150 µs before a character is "
      "due (see 7 below), which is most of its CPU; at 32 targets the simulators alone keep "
      "several CPUs busy, which a station with real targets does not pay.")
    w("")
    for row in scale_rows:
        w("%d targets: median of %d pairs (ratios: %s). Command: `%s`." %
          (row["targets"], len(row["ratios"]), ", ".join("%.4f" % x for x in row["ratios"]),
           row["command"]))
        w("")
    if latency:
        w("## 6. USB adapter latency timer (115200 baud, simulators' `--latency-timer MS`)")
        w("")
        w("(%s.) Many USB-serial adapters hand received bytes to the host only when their "
          "latency timer runs out (16 ms by default on FTDI chips) or a USB packet is full; "
          "the simulators model that with `--latency-timer MS`. A lock-step protocol pays it "
          "about once per exchange. On Linux the programs ask the driver for low latency "
          "when they open a port (`ASYNC_LOW_LATENCY`, which sets ftdi_sio's timer to 1 ms); "
          "`kestova ports` shows an adapter's timer where the driver exposes it." %
          run_of(latency))
        w("")
        w("| family | image | latency timer ms | elapsed s | bound s | ratio | exchanges | "
          "extra s | extra ms per exchange |")
        w("|---|---|---|---|---|---|---|---|---|")
        for r in latency["rows"]:
            w("| %s | %s | %s | %.3f | %.3f | %.4f | %d | %.3f | %.2f |" %
              ("LPC" if r["family"] == "lpc" else "Atmel", r["image"],
               r["latencyTimerMs"] or "none", r["seconds"], r["boundSeconds"], r["ratio"],
               r["exchanges"], r["extraSeconds"], r["extraMsPerExchange"]))
        w("")
        w("The host answers within a fraction of a millisecond of a release, so the next answer "
          "is timed from a tick: it waits for the timer what is left of the period after its "
          "own line time (16 ms less the 5.5 ms of an LPC data line's echo at 115200 baud, "
          "about 10.5 ms), not half a period on average. Long Atmel read-backs fill whole "
          "62-byte packets, which leave without waiting, so only their tail waits.")
        w("")
        w("One run per row; *extra* is against the row without a timer. Commands: %s." %
          "; ".join("`%s`" % r["command"] for r in latency["rows"]))
        w("")
    if probe:
        w("## The pseudo-terminal's own round trip")
        w("")
        w("`bench/ptyprobe.cpp` bounces one character between two threads through a pty, "
          "with %.1f ms of silence between trips as in a run at 460800 baud: median %.0f µs, "
          "90th percentile %.0f µs. Every exchange of a run pays one such round trip (host "
          "turnaround column above), which the bound does not count; at 460800 baud an LPC "
          "data line takes 1.37 ms, so this alone is %.0f %% of it." %
          (probe["gapMicros"] / 1000, probe["medianMicros"], probe["p90Micros"],
           100 * probe["medianMicros"] / 1367))
        w("")
    with open(os.path.join(ROOT, "bench", "FINDINGS.md")) as f:
        w(f.read().rstrip())
    w("")
    with open(os.path.join(DOCS, "PERFORMANCE.md"), "w") as f:
        f.write("\n".join(out))
    print("wrote", rel(os.path.join(DOCS, "PERFORMANCE.md")), "and",
          rel(os.path.join(DOCS, "performance.svg")))


# --------------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--no-build", action="store_true", help="do not build first")
    parser.add_argument("--report", action="store_true", help="only regenerate the report")
    parser.add_argument("--only", action="append",
                        choices=["programming", "loader", "scale", "latency"],
                        help="run only these benchmarks (repeatable); the others keep their "
                        "last results")
    args = parser.parse_args()
    wanted = set(args.only or ["programming", "loader", "scale", "latency"])
    if args.report:
        report()
        return 0
    if not args.no_build:
        build()
    began = time.time()
    work = tempfile.mkdtemp(prefix="isp-bench-")
    try:
        env = environment(work)
        lpc32 = os.path.join(work, "lpc-32k.hex")
        lpc500 = os.path.join(work, "lpc-500k.hex")
        atm32 = os.path.join(work, "atmel-32k.hex")
        write_hex(lpc32, image_bytes(32 * 1024, 1))
        write_hex(lpc500, image_bytes(500 * 1024, 2))
        write_hex(atm32, image_bytes(32 * 1024, 3))

        if "programming" in wanted:
            wine = None
            win_rows = []
            if windows_available():
                if not args.no_build:
                    build_windows()
                wine = Wine()
            else:
                print("no wine or no mingw-w64 cross compiler: the Windows path is not measured")
            try:
                probe = bench_pty_probe()
                lpc = bench_programming("lpc", LPC_BAUDS, [("lpc-32k", lpc32, 32 * 1024),
                                                           ("lpc-500k", lpc500, 500 * 1024)],
                                        work, env, wine, win_rows)
                save("lpc", {"runs": lpc, "ptyProbe": probe})
                atmel = bench_programming("atmel", ATMEL_BAUDS,
                                          [("atmel-32k", atm32, 32 * 1024)], work, env, wine,
                                          win_rows)
                save("atmel", {"runs": atmel})
            finally:
                if wine is not None:
                    wine.stop()
            if wine is not None:
                save("windows", {"runs": win_rows, "wine": subprocess.run(
                    ["wine", "--version"], stdout=subprocess.PIPE).stdout.decode().strip()})
            silent = bench_silence(work, env, lpc32, atm32)
            runs = [{"run": "%s %s %d" % (f, r["image"], r["baud"]), "cpuShare": r["cpuShare"],
                     "met": r["cpuMet"]} for f, rows in (("lpc", lpc), ("atmel", atmel))
                    for r in rows]
            save("host-cost", {"goal": CPU_GOAL, "programming": runs, "silent": silent,
                               "met": all(r["met"] for r in runs + silent)})
        if "loader" in wanted:
            save("loader", bench_loader(work, env))
        if "scale" in wanted:
            save("scale", bench_scale(work, env, lpc32))
        if "latency" in wanted:
            save("latency", bench_latency(work, env, lpc32, atm32))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("benchmarks took %.0f s" % (time.time() - began))
    report()
    return 0


if __name__ == "__main__":
    sys.exit(main())
