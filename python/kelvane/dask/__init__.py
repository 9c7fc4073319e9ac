"""kelvane on a Dask cluster (dask.distributed).

    import dask.array as da
    from distributed import Client
    import kelvane.dask
    client = Client("tcp://scheduler:8786")   # every worker sees the same paths
    for path, status, output in kelvane.dask.convert_folder("/data/night1", plane="gr", client=client):
        ...
    stack = kelvane.dask.planes(paths, "gr")  # lazy (files, height, width)
    dark = da.median(stack, axis=0).compute()

Each file is converted on a worker exactly as ``kelvane -dir`` converts it:
the same output bytes beside the input, the same status (0: converted);
a file's failure is its status, never an exception that stops the others.
"""

import os

import numpy

__all__ = ["convert", "convert_folder", "folder_entries", "planes"]

_CONVERTED = ("NEF", "nef", "PEF", "pef")
_CRW = ("CRW", "crw")


def folder_entries(folder, crw=False):
    """The files a folder run converts, in the order it prints them: the
    folder's NEF and PEF entries (and CRW with crw), in byte order of their
    names, each as the folder's absolute path, the separator and the name."""
    folder = os.path.abspath(os.fsdecode(folder))
    names = sorted(os.listdir(folder), key=os.fsencode)
    endings = _CONVERTED + (_CRW if crw else ())
    return [folder.rstrip(os.sep) + os.sep + name for name in names if name[-3:] in endings]


def _convert_one(path, plane, gain, crw, threads):
    from kelvane import _kelvane

    status, output = _kelvane.convert_path(path, plane, gain, None, crw, threads)[:2]
    return (path, status, output)


def _client_for(client):
    """The client given, the one already set up in this process, or a new
    local cluster's (closed by the caller: the second value)."""
    import distributed

    if client is not None:
        return client, None
    try:
        return distributed.get_client(), None
    except ValueError:
        pass
    cluster = distributed.LocalCluster(processes=True, threads_per_worker=1, dashboard_address=None)
    return distributed.Client(cluster), cluster


def convert(paths, plane="gb", gain=1.0, crw=False, client=None, threads=1):
    """Converts each path on a worker as the program does (plane, -gain,
    -crw) and returns [(path, status, output)], in the order of paths:
    status 0 and the output's path, or the program's number and None.

    client: a distributed.Client; none: the one this process has, else a
    local cluster for this call. threads: the decoder's threads per file.
    """
    paths = [os.fsdecode(p) for p in paths]
    client, cluster = _client_for(client)
    try:
        futures = client.map(_convert_one, paths, plane=plane, gain=gain, crw=crw, threads=threads, pure=False)
        return client.gather(futures)
    finally:
        if cluster is not None:
            client.close()
            cluster.close()


def convert_folder(folder, plane="gb", gain=1.0, crw=False, client=None, threads=1):
    """Converts the files ``kelvane -dir folder`` converts (folder_entries),
    each on a worker; [(path, status, output)] in the folder run's order."""
    return convert(folder_entries(folder, crw), plane=plane, gain=gain, crw=crw, client=client, threads=threads)


def _plane(path, name, threads):
    import kelvane

    return kelvane.open(path).plane(name, threads=threads)


def planes(paths, plane="gr", threads=1):
    """A lazy dask.array of shape (files, height, width), uint16, one chunk
    per file: the plane of each file, decoded on a worker when computed.
    The shapes come from the files' records, read here; files whose plane
    has another shape than the first's raise ValueError naming them. A
    file that fails to decode raises its KelvaneError where it is computed.
    """
    import dask
    import dask.array as da

    import kelvane

    paths = [os.fsdecode(p) for p in paths]
    if not paths:
        raise ValueError("planes needs at least one file")
    shapes = [tuple(kelvane.open(p).plane_shape(plane)) for p in paths]
    odd = [p for p, s in zip(paths, shapes) if s != shapes[0]]
    if odd:
        raise ValueError(f"planes of another shape than {shapes[0]} (of {paths[0]}): " + ", ".join(
            f"{p} {s}" for p, s in zip(paths, shapes) if s != shapes[0]))
    decode = dask.delayed(_plane, pure=True)
    arrays = [da.from_delayed(decode(p, plane, threads), shape=shapes[0], dtype=numpy.uint16) for p in paths]
    return da.stack(arrays)
