"""KELVANE for Python: camera raw files (Nikon NEF, Pentax PEF, Canon CRW)
as numpy arrays straight from the decoder, and the kelvane program's TIFF.

    import kelvane
    f = kelvane.open("DSC_0001.NEF")
    red = f.plane("r")        # uint16 array, (height // 2, width // 2)
    mosaic = f.mosaic()       # the whole Bayer mosaic
    f.convert(plane="gr")     # DSC_0001.NEF.TIF, as "kelvane -gr" writes it

Every decode releases the GIL; a failure raises KelvaneError with the
program's number. See docs/python.md.
"""

import os as _os

from ._errors import KelvaneError, KelvaneOpenError
from . import _kelvane

__version__ = _kelvane.__version__
File = _kelvane.File

__all__ = ["open", "convert", "KelvaneError", "KelvaneOpenError", "File", "PLANES", "__version__"]

# The plane names, as the program's options name them ("a": the whole mosaic).
PLANES = ("gb", "r", "b", "gr", "a")

_ENDINGS = {"NEF": "nef", "nef": "nef", "PEF": "pef", "pef": "pef", "CRW": "crw", "crw": "crw"}


def _format_by_name(name):
    return _ENDINGS.get(name[-3:]) if name else None


def open(source, format=None):
    """Opens a raw file and reads its record.

    source: a path (str or os.PathLike; its last three characters choose the
    reader, as for the program), bytes-like data (bytes, bytearray,
    memoryview; format then says what it is, or the name of a file object),
    or a binary file object (read whole). Raises KelvaneError (an OSError
    for an input that cannot be opened).
    """
    if isinstance(source, (str, _os.PathLike)):
        path = _os.fsdecode(_os.fspath(source))
        if format is not None and _format_by_name(path) != format.lower():
            raise ValueError("a path's format is its name's ending; give bytes to read them as another format")
        return _kelvane.open_path(path)
    name = None
    if hasattr(source, "read"):
        name = getattr(source, "name", None)
        name = _os.fsdecode(name) if isinstance(name, (str, bytes)) else None
        source = source.read()
    if format is None:
        format = _format_by_name(name)
    if format is None:
        raise ValueError('bytes need their format: format="nef", "pef" or "crw"')
    return _kelvane.open_bytes(source, format.lower(), name)


def convert(path, plane="gb", gain=1.0, output=None, crw=False, threads=0):
    """Converts one file as the kelvane program does (plane, -gain, -o,
    -crw) and returns the output's path (None for a CRW file that is only
    measured); raises KelvaneError with the program's number on failure."""
    return open(path).convert(plane=plane, gain=gain, output=output, crw=crw, threads=threads)
