"""What the Python tests share: the built program, the raw files made by the
fixture maker (python/tests/make_fixtures.cpp), and the program's outputs
read back."""

import importlib
import os
import shutil
import struct
import subprocess

import numpy
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "tests", "data")

# Every file of every format and layout that converts, and the options that
# read it (a CRW file's image needs -crw).
CONVERTING = [
    "packed_mm.NEF", "packed_ii_odd.nef", "words_mm.NEF", "words_ii.nef", "words14.NEF",
    "compressed_mm.NEF", "compressed_ii_odd.nef", "IMGP0001.PEF", "imgp0002.pef", "IMGP0004.PEF",
    "IMGP0005.PEF", "ten.crw", "twelve.CRW",
]
# Files the program refuses: cut, damaged, of a kind it does not read.
REFUSED = ["cut.NEF", "jpeg.NEF", "nowidth.NEF", "column.NEF", "text.NEF", "IMGP0003.PEF", "short.crw"]

PLANE_OPTIONS = {"gb": "-gb", "r": "-r", "b": "-b", "gr": "-gr", "a": "-a"}


def missing(module):
    """True when the configure step found module missing (and said so)."""
    return module in os.environ.get("KELVANE_MISSING_MODULES", "").split(";")


def need(module):
    """The module, or the test module skipped when the configure step found
    it missing; one it found that does not import is a failure."""
    if missing(module.split(".")[0]):
        pytest.skip(f"{module} is not installed for this Python (the configure step said so)",
                    allow_module_level=True)
    return importlib.import_module(module)


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("KELVANE_PROGRAM")
    if not path or not os.path.exists(path):
        pytest.fail("KELVANE_PROGRAM names no built program: run the tests through ctest")
    return path


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """A read-only store of the raw files; tests copy what they convert."""
    maker = os.environ.get("KELVANE_MAKE_FIXTURES")
    if not maker or not os.path.exists(maker):
        pytest.fail("KELVANE_MAKE_FIXTURES names no fixture maker: run the tests through ctest")
    folder = tmp_path_factory.mktemp("raw")
    subprocess.run([maker, str(folder)], check=True)
    shutil.copy(os.path.join(DATA, "Nikon.nef"), folder / "d70.nef")
    return folder


def copy_to(fixtures, folder, names):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        shutil.copy(fixtures / name, os.path.join(folder, name))
    return folder


def run_program(program, args, cwd):
    return subprocess.run([program, *args], cwd=cwd, capture_output=True, text=True)


def program_status(result):
    """The number the program printed for one file, 0 when it converted."""
    first = result.stdout.splitlines()[0] if result.stdout else ""
    return int(first[len("false No."):]) if first.startswith("false No.") else 0


def read_program_tiff(path):
    """The samples of a TIFF the program wrote, as a (height, width) uint16
    array: read with the TIFF's own directory (and with tifffile as well,
    where it is installed)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"MM\x00*"
    (ifd,) = struct.unpack_from(">I", data, 4)
    (count,) = struct.unpack_from(">H", data, ifd)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from(">HHII", data, ifd + 2 + 12 * i)
        tags[tag] = value >> 16 if kind == 3 and n == 1 else value
    width, height, offset = tags[256], tags[257], tags[273]
    samples = numpy.frombuffer(data, dtype=">u2", count=width * height, offset=offset).reshape(height, width)
    if not missing("tifffile"):
        import tifffile

        assert numpy.array_equal(tifffile.imread(path), samples)
    return samples.astype(numpy.uint16)
