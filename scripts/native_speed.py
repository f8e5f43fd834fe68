#!/usr/bin/env python3
"""Times the program's engines on titles that compute for many frames.

Writes the kernel titles (velmor-kernel-titles: each guest kernel in ARM and in Thumb state,
its x86-64 image and its castforge library), then runs every title headless with
--interpreter, with --recompiled <title>.aot and with --recompiled <its library>, in
interleaved rounds, and prints per title the median emulation time of each engine (the time the
headless report gives for its frames) and how many times faster than the interpreter each
native engine is, then the geometric means. Build first, for example:
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF \\
    -DVELMOR_BENCHMARKS=ON && ninja -C build/release velmor-main velmor-kernel-titles
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile

REPORT = re.compile(r"^(\w+) after (\d+) frames in ([0-9.]+)(s|ms|µs|ns)$")
UNITS = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}
SHARE = re.compile(r"\| interpreted ([0-9.]+)%")
TITLE = re.compile(r"^(\S+) (\d+) rounds (\d+) instructions$")
ENGINES = ("interpreter", "x86-64", "recompiled C")


def engine_args(engine, folder, name):
    if engine == "interpreter":
        return ["--interpreter"]
    if engine == "x86-64":
        return ["--recompiled", os.path.join(folder, name + ".aot")]
    libraries = [f for f in os.listdir(os.path.join(folder, name)) if f.endswith(".so")]
    return ["--recompiled", os.path.join(folder, name, libraries[0])]


def run_title(program, folder, name, engine, scratch):
    data = os.path.join(scratch, "data")
    env = dict(os.environ)
    env.update({"XDG_DATA_HOME": os.path.join(scratch, "home"), "VELMOR_NO_WARM": "",
                "SDL_AUDIODRIVER": "none", "VELMOR_LOG": "warn"})
    args = [program, "--headless", "1000000"] + engine_args(engine, folder, name) + [
        os.path.join(folder, name + ".cxi"), "--data", data]
    ran = subprocess.run(args, env=env, capture_output=True, text=True, check=False)
    first = ran.stdout.splitlines()[0] if ran.stdout else ""
    report = REPORT.match(first)
    if ran.returncode != 0 or not report or report.group(1) != "Exited":
        sys.exit(f"{name} on the {engine} did not exit well ({ran.returncode}):\n"
                 f"{ran.stdout}{ran.stderr}")
    share = SHARE.search(ran.stdout)
    seconds = float(report.group(3)) * UNITS[report.group(4)]
    return seconds, int(report.group(2)), float(share.group(1)) if share else 100.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="the build folder")
    parser.add_argument("--folder", help="where the titles go (default: <build>/kernel_titles)")
    parser.add_argument("--millions", type=int, default=100,
                        help="guest instructions of each title, in millions")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds")
    parser.add_argument("--reuse", action="store_true", help="keep titles written before")
    args = parser.parse_args()
    program = os.path.join(args.build, "velmor-main", "velmor")
    writer = os.path.join(args.build, "testing", "kernel_titles", "velmor-kernel-titles")
    folder = args.folder or os.path.join(args.build, "kernel_titles")

    listing = os.path.join(folder, "titles.txt")
    if not (args.reuse and os.path.exists(listing)):
        written = subprocess.run([writer, folder, str(args.millions)], capture_output=True,
                                 text=True, check=False)
        if written.returncode != 0:
            sys.exit(written.stdout + written.stderr)
        with open(listing, "w", encoding="utf-8") as out:
            out.write(written.stdout)
    with open(listing, encoding="utf-8") as titles_file:
        titles = [m.groups() for m in map(TITLE.match, titles_file.read().splitlines()) if m]

    times = {(t[0], e): [] for t in titles for e in ENGINES}
    facts = {}
    with tempfile.TemporaryDirectory(prefix="native_speed_") as scratch:
        for _ in range(args.rounds):
            for title in titles:
                for engine in ENGINES:
                    seconds, frames, share = run_title(program, folder, title[0], engine, scratch)
                    times[(title[0], engine)].append(seconds)
                    facts[(title[0], engine)] = (frames, share)

    print(f"{'title':<28} {'instructions':>12} {'interpreter':>11} {'x86-64':>9} "
          f"{'speed-up':>8} {'interp.':>7} {'C':>9} {'speed-up':>8} {'interp.':>7}")
    ratios = {e: [] for e in ENGINES[1:]}
    slower = []
    for title in titles:
        name = title[0]
        base = statistics.median(times[(name, "interpreter")])
        row = f"{name:<28} {int(title[2]) / 1e6:>11.1f}M {base:>10.3f}s"
        for engine in ENGINES[1:]:
            median = statistics.median(times[(name, engine)])
            ratio = base / median
            ratios[engine].append(ratio)
            if ratio < 1.0:
                slower.append(f"{name} on {engine}")
            row += f" {median:>8.3f}s {ratio:>7.2f}x {facts[(name, engine)][1]:>6.2f}%"
        print(row)
    for engine in ENGINES[1:]:
        geomean = math.exp(sum(math.log(r) for r in ratios[engine]) / len(ratios[engine]))
        print(f"{engine}: {geomean:.2f}x the interpreter, geometric mean of {len(ratios[engine])} "
              f"titles (slowest {min(ratios[engine]):.2f}x, fastest {max(ratios[engine]):.2f}x)")
    fast_frame = os.environ.get("VELMOR_FAST_FRAME", "default")
    print(f"medians of {args.rounds} interleaved rounds, VELMOR_FAST_FRAME {fast_frame}")
    print("slower than the interpreter: " + (", ".join(slower) if slower else "none"))


if __name__ == "__main__":
    main()
