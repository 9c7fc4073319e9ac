"""Failures: the program's numbers for cut, damaged and refused files, as
one exception class that pickles; never a partial array; plane_into takes
only an exact array."""

import errno
import os
import pickle

import numpy
import pytest

import kelvane
from conftest import REFUSED, copy_to, program_status, run_program


@pytest.mark.parametrize("name", REFUSED + ["missing.NEF", "missing.PEF", "missing.crw", "folder.NEF"])
def test_statuses_equal_the_programs(program, fixtures, tmp_path, name):
    if name.startswith("missing"):
        pass
    elif name == "folder.NEF":
        os.mkdir(tmp_path / name)
    else:
        copy_to(fixtures, tmp_path, [name])
    crw = ["-crw"] if name[-3:] in ("CRW", "crw") else []
    expected = program_status(run_program(program, [*crw, "-r", name], tmp_path))
    assert expected != 0
    path = str(tmp_path / name)
    with pytest.raises(kelvane.KelvaneError) as raised:
        kelvane.open(path).plane("r")
    e = raised.value
    assert e.status == expected
    assert e.path == path
    assert e.format == {"NEF": "nef", "PEF": "pef", "crw": "crw"}[name[-3:]]
    assert e.text and f"false No.{expected}" in str(e)
    # The program's TIFF from the module: the same number, no file left.
    with pytest.raises(kelvane.KelvaneError) as raised:
        kelvane.open(path).convert(plane="r", crw=bool(crw))
    assert raised.value.status == expected
    assert not os.path.exists(path + ".TIF")
    # And from bytes of the same file.
    if os.path.isfile(path):
        with open(path, "rb") as f:
            data = f.read()
        with pytest.raises(kelvane.KelvaneError) as raised:
            kelvane.open(data, format=name[-3:]).plane("r")
        assert raised.value.status == expected


def test_an_input_that_cannot_be_opened_is_an_os_error(tmp_path):
    with pytest.raises(OSError) as raised:
        kelvane.open(tmp_path / "nothing.NEF")
    e = raised.value
    assert isinstance(e, kelvane.KelvaneError)
    assert (e.status, e.stage, e.format) == (101, "open", "nef")
    with pytest.raises(kelvane.KelvaneError) as raised:
        kelvane.open(tmp_path / "photo.TIF")
    assert raised.value.status == kelvane._kelvane.status_bad_extension
    # A decode failure is not an OSError.
    assert not issubclass(kelvane.KelvaneError, OSError)


def test_errors_pickle_with_everything_they_carry(fixtures):
    with pytest.raises(kelvane.KelvaneError) as raised:
        kelvane.open(fixtures / "cut.NEF").plane("gr")
    for e in (raised.value, kelvane.KelvaneOpenError("the input cannot be opened", 1, "/x.PEF", "pef", "open")):
        again = pickle.loads(pickle.dumps(e))
        assert type(again) is type(e)
        assert (again.status, again.path, again.format, again.stage, again.text, str(again)) == (
            e.status, e.path, e.format, e.stage, e.text, str(e))
    assert isinstance(again, OSError)


def test_never_a_partial_array(fixtures):
    f = kelvane.open(fixtures / "cut.NEF")
    result = None
    with pytest.raises(kelvane.KelvaneError):
        result = f.plane("r")
    assert result is None
    with pytest.raises(kelvane.KelvaneError):
        result = f.mosaic()
    assert result is None


def test_wrong_names_and_formats_are_value_errors(fixtures):
    f = kelvane.open(fixtures / "packed_mm.NEF")
    with pytest.raises(ValueError):
        f.plane("green")
    with pytest.raises(ValueError):
        kelvane.open(b"II*\x00")
    with pytest.raises(ValueError):
        kelvane.open(b"II*\x00", format="tif")
    with pytest.raises(ValueError):
        kelvane.open(fixtures / "packed_mm.NEF", format="pef")


def refusals(shape):
    h, w = shape
    return [
        ("a list", [[0] * w] * h, TypeError),
        ("float32", numpy.zeros(shape, numpy.float32), TypeError),
        ("int16", numpy.zeros(shape, numpy.int16), TypeError),
        ("uint32", numpy.zeros(shape, numpy.uint32), TypeError),
        ("big-endian uint16", numpy.zeros(shape, ">u2" if numpy.little_endian else "<u2"), TypeError),
        ("transposed", numpy.zeros((w, h), numpy.uint16).T, TypeError),
        ("every other column", numpy.zeros((h, 2 * w), numpy.uint16)[:, ::2], TypeError),
        ("Fortran order", numpy.zeros(shape, numpy.uint16, order="F"), TypeError),
        ("read-only", numpy.zeros(shape, numpy.uint16), TypeError),
        ("one row short", numpy.zeros((h - 1, w), numpy.uint16), ValueError),
        ("one column more", numpy.zeros((h, w + 1), numpy.uint16), ValueError),
        ("flat", numpy.zeros(h * w, numpy.uint16), ValueError),
        ("a stack of one", numpy.zeros((1, h, w), numpy.uint16), ValueError),
    ]


def test_plane_into_refuses_anything_but_an_exact_array(fixtures):
    f = kelvane.open(fixtures / "compressed_mm.NEF")
    shape = f.plane_shape("gr")
    for what, out, error in refusals(shape):
        if what == "read-only":
            out.flags.writeable = False
        before = numpy.array(out, copy=True)
        with pytest.raises(error):
            f.plane_into(out, "gr")
        # Refused before any decode: nothing written.
        assert numpy.array_equal(numpy.asarray(out), before), what
