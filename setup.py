# Builds the Python module kelvane._kelvane with the project's own CMake
# build (python/CMakeLists.txt) and packages python/kelvane around it.
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(kelvane VERSION ([0-9.]+)", f.read()).group(1)


class cmake_extension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class cmake_build(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(4, os.cpu_count() or 1)))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKELVANE_BUILD_TESTS=OFF",
            "-DKELVANE_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        subprocess.check_call(["cmake", "--build", build, "--target", "_kelvane", "-j", jobs])
        built = os.path.join(build, "python", "kelvane")
        module = next(n for n in os.listdir(built) if n.startswith("_kelvane.") and n.endswith((".so", ".pyd")))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)


setup(
    version=version(),
    packages=["kelvane", "kelvane.dask"],
    package_dir={"": "python"},
    ext_modules=[cmake_extension("kelvane._kelvane")],
    cmdclass={"build_ext": cmake_build},
    zip_safe=False,
)
