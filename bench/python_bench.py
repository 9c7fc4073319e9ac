#!/usr/bin/env python3
"""The Python module's costs, measured (a benchmark, not a test):

1. kelvane.File.plane() against the library's decode_to_buffer in C++
   (kelvane_decode_time) on the same 6 MP camera-like NEF, on one thread and
   on all: what the binding adds.
2. kelvane.dask.convert_folder on a local cluster against the program's own
   folder run (kelvane -gr -dir) and against LibRaw's 4channels run by
   xargs -P over the same files (40 by default).

Build the bench preset first (cmake --preset bench && cmake --build --preset
bench), then, with the Python that has numpy, dask and distributed:

    /usr/bin/python3 bench/python_bench.py [--build build/bench] [--files 40] [--workers 2]
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best_and_median(times):
    return min(times), statistics.median(times)


def timed(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000.0)
    return best_and_median(times)


def clear_outputs(folder):
    for pattern in ("*.TIF", "*.tiff"):
        for path in glob.glob(os.path.join(folder, pattern)):
            os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--files", type=int, default=40)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--width", type=int, default=3008)
    parser.add_argument("--height", type=int, default=2000)
    args = parser.parse_args()

    sys.path.insert(0, os.path.join(args.build, "python"))
    import kelvane
    import kelvane.dask as kd

    program = os.path.join(args.build, "kelvane")
    make_scene = os.path.join(args.build, "bench", "kelvane_make_scene")
    decode_time = os.path.join(args.build, "bench", "kelvane_decode_time")
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    work = tempfile.mkdtemp(prefix="kelvane_python_bench_")
    try:
        one = os.path.join(work, "one.NEF")
        subprocess.run([make_scene, one, str(args.width), str(args.height), "1"], check=True, capture_output=True)
        print(f"{args.width} x {args.height} camera-like compressed NEF, {cores} cores, Python {sys.version.split()[0]}")
        print()
        print("| plane gr | C++ decode_to_buffer, best / median ms | Python plane(), best / median ms | ratio (best) |")
        print("|---|---|---|---|")
        f = kelvane.open(one)
        for threads in (1, 0):
            out = subprocess.run([decode_time, one, "gr", str(threads), str(args.repeats)], check=True,
                                 capture_output=True, text=True).stdout.split()
            cpp = float(out[0]), float(out[1])
            py = timed(lambda: f.plane("gr", threads=threads), args.repeats)
            label = "1 thread" if threads == 1 else f"all threads (0: up to 8 of {cores})"
            print(f"| {label} | {cpp[0]:.2f} / {cpp[1]:.2f} | {py[0]:.2f} / {py[1]:.2f} | {py[0] / cpp[0]:.3f} |")

        folder = os.path.join(work, "folder")
        os.makedirs(folder)
        for i in range(args.files):
            subprocess.run([make_scene, os.path.join(folder, f"DSC_{i:04d}.NEF"), str(args.width), str(args.height),
                            str(i + 2)], check=True, capture_output=True)
        peer = shutil.which("4channels")
        rounds = 3

        def program_run(jobs=None):
            clear_outputs(folder)
            subprocess.run([program, "-gr", *(["-j", str(jobs)] if jobs else []), "-dir", folder], check=True,
                           capture_output=True)

        def peer_run():
            clear_outputs(folder)
            names = sorted(glob.glob(os.path.join(folder, "*.NEF")))
            subprocess.run(["xargs", "-P", str(args.workers), "-n", "1", peer], input="\n".join(names), text=True,
                           check=True, capture_output=True)

        import distributed

        start = time.perf_counter()
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
        started = time.perf_counter() - start

        def dask_run():
            clear_outputs(folder)
            results = kd.convert_folder(folder, plane="gr", client=client)
            assert all(status == 0 for _, status, _ in results)

        dask_run()  # the workers import the module once
        dask_ms = timed(dask_run, rounds)
        program_ms = timed(program_run, rounds)
        program_jobs_ms = timed(lambda: program_run(args.workers), rounds)
        peer_ms = timed(peer_run, rounds) if peer else None
        client.close()
        cluster.close()
        clear_outputs(folder)

        print()
        print(f"{args.files} files, -gr; local cluster of {args.workers} worker processes, one thread each "
              f"(started in {started:.1f} s, not counted); best of {rounds}")
        print()
        print("| run | best / median ms | ÷ kelvane -dir |")
        print("|---|---|---|")
        print(f"| kelvane -gr -dir (one file per core, {cores} cores) | {program_ms[0]:.0f} / {program_ms[1]:.0f} | 1 |")
        print(f"| kelvane -gr -j {args.workers} -dir | {program_jobs_ms[0]:.0f} / {program_jobs_ms[1]:.0f} | "
              f"{program_jobs_ms[0] / program_ms[0]:.2f} |")
        print(f"| kelvane.dask.convert_folder, {args.workers} workers | {dask_ms[0]:.0f} / {dask_ms[1]:.0f} | "
              f"{dask_ms[0] / program_ms[0]:.2f} |")
        if peer_ms:
            print(f"| xargs -P {args.workers} -n 1 4channels (LibRaw) | {peer_ms[0]:.0f} / {peer_ms[1]:.0f} | "
                  f"{peer_ms[0] / program_ms[0]:.2f} |")
        else:
            print("| 4channels | not installed (Debian: libraw-bin) | |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
