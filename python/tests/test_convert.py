"""convert writes exactly the program's TIFF: the same bytes under the same
name, for every plane, gain and output name."""

import filecmp
import os

import pytest

import kelvane
from conftest import copy_to, run_program

CASES = [
    # file, program options, convert's arguments, the output's name
    ("compressed_mm.NEF", [], {}, "compressed_mm.NEF.TIF"),
    ("compressed_mm.NEF", ["-gr"], {"plane": "gr"}, "compressed_mm.NEF.TIF"),
    ("compressed_mm.NEF", ["-a", "-gain", "1.5"], {"plane": "a", "gain": 1.5}, "compressed_mm.NEF.TIF"),
    ("packed_ii_odd.nef", ["-b", "-gain", "0.3"], {"plane": "b", "gain": 0.3}, "packed_ii_odd.nef.TIF"),
    ("words14.NEF", ["-r", "-o", "out.tif"], {"plane": "r", "output": "out.tif"}, "out.tif"),
    ("words_mm.NEF", ["-gb", "-o", "named"], {"plane": "gb", "output": "named"}, "named.TIF"),
    ("IMGP0004.PEF", ["-gr"], {"plane": "gr"}, "IMGP0004.PEF.TIF"),
    # A PEF's output is always named after its input, and its -a is its -b.
    ("IMGP0005.PEF", ["-a", "-o", "ignored.tif"], {"plane": "a", "output": "ignored.tif"}, "IMGP0005.PEF.TIF"),
    ("twelve.CRW", ["-crw", "-r"], {"plane": "r", "crw": True}, "twelve.CRW.TIF"),
]


@pytest.mark.parametrize("name,options,arguments,output", CASES)
def test_convert_writes_the_programs_file(program, fixtures, tmp_path, monkeypatch, name, options, arguments,
                                          output):
    by_program = copy_to(fixtures, tmp_path / "program", [name])
    by_module = copy_to(fixtures, tmp_path / "module", [name])
    result = run_program(program, [*options, name], by_program)
    assert result.returncode == 0, result
    monkeypatch.chdir(by_module)  # a relative output name is the current folder's, as for the program
    written = kelvane.open(name).convert(**arguments)
    assert written == os.path.join(by_module, output)
    assert sorted(os.listdir(by_module)) == sorted(os.listdir(by_program))
    assert filecmp.cmp(os.path.join(by_program, output), os.path.join(by_module, output), shallow=False)
    # The module-level call is the same.
    os.remove(os.path.join(by_module, output))
    assert kelvane.convert(name, **arguments) == written
    assert filecmp.cmp(os.path.join(by_program, output), os.path.join(by_module, output), shallow=False)


def test_a_crw_file_without_crw_is_only_measured(fixtures, tmp_path):
    copy_to(fixtures, tmp_path, ["ten.crw"])
    assert kelvane.open(tmp_path / "ten.crw").convert(plane="r") is None
    assert os.listdir(tmp_path) == ["ten.crw"]


def test_bytes_convert_under_a_name(fixtures, tmp_path, program):
    copy_to(fixtures, tmp_path, ["compressed_ii_odd.nef"])
    assert run_program(program, ["-gr", "compressed_ii_odd.nef"], tmp_path).returncode == 0
    data = (fixtures / "compressed_ii_odd.nef").read_bytes()
    f = kelvane.open(data, format="nef")
    with pytest.raises(kelvane.KelvaneError):
        f.convert(plane="gr")  # no name: nowhere to write
    out = str(tmp_path / "from_bytes.TIF")
    assert f.convert(plane="gr", output=out) == out
    assert filecmp.cmp(out, tmp_path / "compressed_ii_odd.nef.TIF", shallow=False)
