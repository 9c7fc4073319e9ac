"""Arrays straight from the decoder: the same samples the program writes,
for every format, layout and plane, from a path, bytes or a file object."""

import io
import os

import numpy
import pytest

import kelvane
from conftest import CONVERTING, PLANE_OPTIONS, copy_to, program_status, read_program_tiff, run_program


def crw_options(name):
    return ["-crw"] if name[-3:] in ("CRW", "crw") else []


@pytest.mark.parametrize("name", CONVERTING)
def test_every_plane_equals_the_programs_tiff(program, fixtures, tmp_path, name):
    copy_to(fixtures, tmp_path, [name])
    f = kelvane.open(str(tmp_path / name))
    pef = f.format == "pef"
    for plane, option in PLANE_OPTIONS.items():
        result = run_program(program, [*crw_options(name), option, name], tmp_path)
        assert program_status(result) == 0, result
        expected = read_program_tiff(tmp_path / (name + ".TIF"))
        os.remove(tmp_path / (name + ".TIF"))
        if plane == "a" and not pef:
            got = f.mosaic()
        else:
            # A PEF's -a is its -b: its output is always a plane.
            got = f.plane("b" if plane == "a" else plane)
        assert got.dtype == numpy.uint16
        assert got.shape == expected.shape, plane
        assert numpy.array_equal(got, expected), plane
        assert got.shape == f.plane_shape("b" if pef and plane == "a" else plane)


@pytest.mark.parametrize("name", CONVERTING)
def test_bytes_file_objects_and_paths_give_the_same_arrays(fixtures, name):
    path = str(fixtures / name)
    with open(path, "rb") as stream:
        data = stream.read()
    fmt = {"NEF": "nef", "nef": "nef", "PEF": "pef", "pef": "pef", "CRW": "crw", "crw": "crw"}[name[-3:]]
    sources = [
        kelvane.open(path),
        kelvane.open(data, format=fmt),
        kelvane.open(bytearray(data), format=fmt.upper()),
        kelvane.open(memoryview(data), format=fmt),
        kelvane.open(open(path, "rb")),
        kelvane.open(io.BytesIO(data), format=fmt),
    ]
    first = sources[0]
    for f in sources[1:]:
        assert (f.format, f.model, f.width, f.height, f.layout, f.bits_per_sample, f.white_level) == (
            first.format, first.model, first.width, first.height, first.layout, first.bits_per_sample,
            first.white_level)
        assert numpy.array_equal(f.mosaic(), first.mosaic())
        assert numpy.array_equal(f.plane("r", threads=1), first.plane("r", threads=3))
    assert sources[1].path is None
    assert sources[0].path == os.path.abspath(path)




RECORDS = [
    # name, format, layout, width, height, bits, white level
    ("packed_mm.NEF", "nef", "nef_packed_12", 40, 26, 12, 4095),
    ("words14.NEF", "nef", "nef_words", 24, 16, 14, 16383),
    ("compressed_ii_odd.nef", "nef", "nef_compressed", 33, 17, 12, None),
    ("IMGP0001.PEF", "pef", "pef_packed", 24, 16, 12, 4095),
    ("IMGP0005.PEF", "pef", "pef_huffman", 30, 18, 14, 16383),
    ("ten.crw", "crw", "crw_compressed", 64, 24, 10, 1023),
    ("twelve.CRW", "crw", "crw_compressed", 64, 24, 12, 4095),
    ("jpeg.NEF", "nef", "none", 16, 8, 0, 0),
]


@pytest.mark.parametrize("name,fmt,layout,width,height,bits,white", RECORDS)
def test_records(fixtures, name, fmt, layout, width, height, bits, white):
    f = kelvane.open(fixtures / name)
    assert (f.format, f.layout, f.width, f.height, f.bits_per_sample) == (fmt, layout, width, height, bits)
    if white is not None:
        assert f.white_level == white
    if bits:
        assert int(f.mosaic().max()) <= f.white_level
    # Files that record no CFAPattern are given RGGB.
    assert not f.cfa_recorded
    assert f.raw_pattern.tolist() == [[0, 1], [1, 2]]


def test_a_recorded_cfa_pattern_names_the_colours(fixtures):
    f = kelvane.open(fixtures / "d70.nef")
    assert f.cfa_recorded
    assert f.raw_pattern.dtype == numpy.uint8
    assert f.raw_pattern.tolist() == [[2, 1], [1, 0]]  # the D70's BGGR
    assert (f.model, f.width, f.height, f.layout) == ("NIKON D70", 3040, 2014, "nef_compressed")


def test_arrays_own_their_memory(fixtures, tmp_path):
    copy_to(fixtures, tmp_path, ["compressed_mm.NEF"])
    f = kelvane.open(tmp_path / "compressed_mm.NEF")
    a = f.plane("gr")
    b = f.plane("gr")
    assert a.flags["C_CONTIGUOUS"] and a.flags["OWNDATA"] and a.flags["WRITEABLE"]
    assert a.base is None
    assert not numpy.shares_memory(a, b)
    expected = a.copy()
    del f
    os.remove(tmp_path / "compressed_mm.NEF")
    assert numpy.array_equal(a, expected)
    a[:] = 0  # the caller's to change
    assert numpy.array_equal(b, expected)


def test_the_mosaic_holds_the_four_planes(fixtures):
    f = kelvane.open(fixtures / "compressed_ii_odd.nef")
    m = f.mosaic()
    h, w = f.plane_shape("r")
    assert numpy.array_equal(f.plane("r"), m[0:2 * h:2, 0:2 * w:2])
    assert numpy.array_equal(f.plane("gr"), m[0:2 * h:2, 1:2 * w:2])
    assert numpy.array_equal(f.plane("gb"), m[1:2 * h:2, 0:2 * w:2])
    assert numpy.array_equal(f.plane("b"), m[1:2 * h:2, 1:2 * w:2])
    assert numpy.array_equal(f.plane("odd"), f.plane("r"))
    assert numpy.array_equal(f.plane("483"), f.plane("gr"))


def test_plane_into_fills_an_exact_array(fixtures):
    f = kelvane.open(fixtures / "words_mm.NEF")
    out = numpy.full(f.plane_shape("b"), 0xBEEF, dtype=numpy.uint16)
    assert f.plane_into(out, "b") is None
    assert numpy.array_equal(out, f.plane("b"))
    whole = numpy.zeros((f.height, f.width), dtype=numpy.uint16)
    f.plane_into(whole, "a")
    assert numpy.array_equal(whole, f.mosaic())
    # A row of a stack: contiguous, so taken as it is.
    stack = numpy.zeros((3, *f.plane_shape("r")), dtype=numpy.uint16)
    f.plane_into(stack[1], "r")
    assert numpy.array_equal(stack[1], f.plane("r"))
    assert not stack[0].any() and not stack[2].any()


def test_the_version_is_the_programs(program, tmp_path):
    r = run_program(program, ["--version"], tmp_path)
    assert r.stdout == f"KELVANE version {kelvane.__version__}\n"
