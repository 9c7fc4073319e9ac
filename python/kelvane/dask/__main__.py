"""A folder run on a Dask cluster, for people who do not write Python:

    python -m kelvane.dask [--scheduler ADDRESS] [--workers N] [options] FOLDER

The options are the program's (-gb -r -odd -b -gr -483 -a, -gain G, -crw;
-dir before the folder may be given or left out). Prints what ``kelvane
-dir FOLDER`` prints: each file's path on standard output, and for a file
that failed "<path>: false No.<n>" on standard error; exits 1 when any
failed. Without --scheduler it starts a local cluster of N worker processes
(default: one per processor).
"""

import os
import re
import sys

from kelvane import dask as kd

_PLANES = {"-gb": "gb", "-r": "r", "-odd": "odd", "-b": "b", "-gr": "gr", "-483": "483", "-a": "a"}
_NUMBER = re.compile(r"\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


def _gain(text):
    """The program's rule: the leading decimal number, 1.0 when it is zero or none."""
    m = _NUMBER.match(text)
    value = float(m.group(0)) if m else 0.0
    return value if value != 0.0 else 1.0


def _printable(path):
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in path)


def _usage(message):
    sys.stderr.write(f"kelvane.dask: {message}\n")
    sys.stderr.write("usage: python -m kelvane.dask [--scheduler ADDRESS] [--workers N] [options] FOLDER\n")
    return 2


def main(argv):
    scheduler = None
    workers = None
    plane = "gb"
    gain = 1.0
    crw = False
    folder = None
    i = 0
    while i < len(argv):
        arg = argv[i]
        value = argv[i + 1] if i + 1 < len(argv) else None
        if arg in ("--scheduler", "--workers", "-gain", "-dir", "-j"):
            if value is None:
                return _usage(f"{arg} needs a value")
            if arg == "--scheduler":
                scheduler = value
            elif arg == "--workers":
                if not value.isdigit() or int(value) < 1:
                    return _usage("--workers needs a whole number from 1 up")
                workers = int(value)
            elif arg == "-gain":
                gain = _gain(value)
            elif arg == "-dir":
                folder = value
            i += 2  # -j: the workers decide how many files go at once
            continue
        if arg in _PLANES:
            plane = _PLANES[arg]
        elif arg == "-crw":
            crw = True
        elif arg == "-pef":
            pass  # PEF files are known by their names
        elif arg.startswith("-") and arg != "-":
            return _usage(f'"{arg}" is not an option')
        else:
            folder = arg
        i += 1
    if folder is None:
        return _usage("no folder given")
    try:
        paths = kd.folder_entries(folder, crw)
    except OSError as e:
        sys.stderr.write(f"open directry error.: {e.strerror}\n")
        sys.stderr.write(f'kelvane: -dir "{folder}": the folder cannot be opened: {e.strerror}\n')
        return 1

    import distributed

    cluster = None
    if scheduler is not None:
        client = distributed.Client(scheduler)
    else:
        cluster = distributed.LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                           processes=True, dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        results = kd.convert(paths, plane=plane, gain=gain, crw=crw, client=client)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    failed = False
    for path, status, _ in results:
        line = _printable(path)
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
        if status != 0:
            failed = True
            sys.stderr.write(f"{line}: false No.{status}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
