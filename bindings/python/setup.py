"""Builds the kelp package with the checkout's own CMake build.

    /usr/bin/python3 -m venv --system-site-packages ~/kelp-env
    ~/kelp-env/bin/pip install --no-build-isolation ./bindings/python

CMake configures the whole checkout with only the library and the module
switched on, for the interpreter that runs pip, and the extension it builds
(kelp/_kelp*.so, the library linked in) goes into the package.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def library_version():
    header = (ROOT / "include" / "KeLP.h").read_text()
    parts = [re.search(r"#define KELP_VERSION_%s (\d+)" % p, header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build),
                        "-DCMAKE_BUILD_TYPE=Release",
                        "-DKELP_BUILD_TESTS=OFF", "-DKELP_BUILD_BENCH=OFF",
                        "-DKELP_BUILD_TOOLS=OFF", "-DKELP_BUILD_FUZZ=OFF",
                        "-DKELP_BUILD_PYTHON=ON",
                        "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_kelp",
                        "-j", str(os.cpu_count() or 2)], check=True)
        built = sorted((build / "bindings" / "python" / "kelp").glob("_kelp*"))
        if not built:
            sys.exit("the CMake build made no kelp/_kelp module; is pybind11-dev installed?")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(
    name="kelp",
    version=library_version(),
    description="Ray queries over triangle meshes in numpy arrays: nearest hits, "
                "occlusion, visibility and multiple hits, with bounded memory",
    packages=["kelp"],
    ext_modules=[Extension("kelp._kelp", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.8",
    zip_safe=False,
)
