"""kelvane.dask on a local Dask cluster of two worker processes (one for the
whole module): folder runs byte-identical to the program's, statuses for
failures, lazy plane stacks, and errors that reach the client."""

import filecmp
import os
import shutil
import subprocess
import sys

import numpy
import pytest

from conftest import CONVERTING, REFUSED, copy_to, need, run_program

distributed = need("distributed")
dask_array = need("dask.array")

import kelvane  # noqa: E402
import kelvane.dask as kd  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def folder_of_everything(fixtures, folder):
    names = CONVERTING + REFUSED
    copy_to(fixtures, folder, names)
    (folder / "notes.txt").write_text("not a raw file")
    return folder


def status_lines(stderr):
    """The folder run's own lines on standard error: its "PATH: false No.N"
    lines, without the program's "kelvane: " reasons and warnings."""
    return [line for line in stderr.splitlines() if not line.startswith("kelvane: ")]


def program_lines(program, args, cwd):
    r = run_program(program, args, cwd)
    return r.returncode, r.stdout, r.stderr


@pytest.mark.parametrize("options,arguments", [
    (["-gr"], {"plane": "gr"}),
    (["-a", "-gain", "2"], {"plane": "a", "gain": 2.0}),
    (["-crw", "-r"], {"plane": "r", "crw": True}),
])
def test_a_folder_run_gives_the_programs_outputs_and_statuses(program, fixtures, tmp_path, client, options,
                                                              arguments):
    by_program = folder_of_everything(fixtures, tmp_path / "program")
    by_dask = folder_of_everything(fixtures, tmp_path / "dask")
    code, out, err = program_lines(program, [*options, "-dir", str(by_program)], tmp_path)
    results = kd.convert_folder(by_dask, client=client, **arguments)
    # The lines the program prints, in its order, with its numbers.
    assert [p.replace(str(by_dask), str(by_program)) for p, _, _ in results] == out.splitlines()
    failed = [f"{p.replace(str(by_dask), str(by_program))}: false No.{s}" for p, s, _ in results if s != 0]
    assert failed == status_lines(err)
    assert code == (1 if failed else 0)
    # The same outputs, byte for byte, and nothing else.
    assert sorted(os.listdir(by_dask)) == sorted(os.listdir(by_program))
    for path, status, output in results:
        if status == 0:
            assert output == path + ".TIF"
            assert filecmp.cmp(output, output.replace(str(by_dask), str(by_program)), shallow=False)
        else:
            assert output is None


def test_a_failing_files_status_comes_back(fixtures, tmp_path, client, program):
    copy_to(fixtures, tmp_path, ["cut.NEF", "compressed_mm.NEF", "IMGP0003.PEF"])
    paths = [str(tmp_path / n) for n in ("cut.NEF", "compressed_mm.NEF", "IMGP0003.PEF", "gone.NEF")]
    results = kd.convert(paths, plane="b", client=client)
    assert [p for p, _, _ in results] == paths
    expected = []
    for p in paths:
        r = run_program(program, ["-b", os.path.basename(p)], tmp_path)
        first = r.stdout.splitlines()[0]
        expected.append(int(first[len("false No."):]) if first.startswith("false No.") else 0)
    assert [s for _, s, _ in results] == expected
    assert expected[0] == 204 and expected[1] == 0 and expected[3] == 101


def test_planes_is_a_lazy_stack_with_the_right_mean(fixtures, client):
    frames = sorted(str(p) for p in (fixtures / "frames").iterdir())
    stack = kd.planes(frames, "gr")
    assert isinstance(stack, dask_array.Array)
    first = kelvane.open(frames[0])
    assert stack.shape == (len(frames), *first.plane_shape("gr"))
    assert stack.dtype == numpy.uint16
    assert stack.numblocks == (len(frames), 1, 1)
    each = numpy.stack([kelvane.open(p).plane("gr") for p in frames])
    mean = client.compute(stack.mean(axis=0)).result()
    assert numpy.allclose(mean, each.mean(axis=0), rtol=0, atol=1e-9)
    median = client.compute(dask_array.median(stack, axis=0)).result()
    assert numpy.array_equal(median, numpy.median(each, axis=0))
    assert numpy.array_equal(client.compute(stack[3]).result(), each[3])


def test_files_of_another_shape_are_named(fixtures):
    frames = sorted(str(p) for p in (fixtures / "frames").iterdir())
    odd = str(fixtures / "packed_mm.NEF")
    with pytest.raises(ValueError) as raised:
        kd.planes(frames[:2] + [odd], "r")
    assert odd in str(raised.value) and frames[0] in str(raised.value)


def test_an_error_on_a_worker_reaches_the_client_with_its_status(fixtures, client):
    frames = sorted(str(p) for p in (fixtures / "frames").iterdir())
    cut = str(fixtures / "cut.NEF")  # of the frames' size, its data cut short
    stack = kd.planes(frames[:2] + [cut], "gr")
    with pytest.raises(kelvane.KelvaneError) as raised:
        client.compute(stack.sum(axis=0)).result()
    assert (raised.value.status, raised.value.path, raised.value.stage) == (204, cut, "decode")


def test_the_command_prints_the_folder_runs_lines(program, fixtures, tmp_path, client):
    by_program = folder_of_everything(fixtures, tmp_path / "program")
    by_dask = folder_of_everything(fixtures, tmp_path / "dask")
    code, out, err = program_lines(program, ["-gb", "-dir", str(by_program)], tmp_path)
    r = subprocess.run([sys.executable, "-m", "kelvane.dask", "--scheduler", client.scheduler.address, "-gb",
                        str(by_dask)], capture_output=True, text=True, timeout=300)
    assert r.returncode == code, r.stderr
    assert r.stdout.replace(str(by_dask), str(by_program)) == out
    assert status_lines(r.stderr.replace(str(by_dask), str(by_program))) == status_lines(err)
    for name in os.listdir(by_program):
        if name.endswith(".TIF"):
            assert filecmp.cmp(by_program / name, by_dask / name, shallow=False)
    # A folder that cannot be opened: the program's line, and 1.
    r = subprocess.run([sys.executable, "-m", "kelvane.dask", "--scheduler", client.scheduler.address,
                        str(tmp_path / "none")], capture_output=True, text=True, timeout=300)
    expected = run_program(program, ["-dir", str(tmp_path / "none")], tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (expected.returncode, expected.stdout, expected.stderr)
