"""Building: a missing system library stops the build naming the Debian package."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("hide, package", [
    (["-DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON"], "libtbb-dev"),
    (["-DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON"], "libcurl4-openssl-dev"),
    (["-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"], "nlohmann-json3-dev"),
    (["-DPKG_CONFIG_EXECUTABLE=/nonexistent/pkg-config"], "pkg-config"),
])
def test_missing_library_names_the_debian_package(tmp_path, hide, package):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake not on PATH")
    p = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path), "-DOLVANTA_BUILD_MODULE=OFF", *hide],
                       capture_output=True, text=True, timeout=300)
    assert p.returncode != 0
    message = " ".join(p.stderr.split())
    assert f"install the Debian package {package} (apt-get install {package})" in message, p.stderr


def test_missing_libdeflate_names_the_debian_package(tmp_path, monkeypatch):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake not on PATH")
    monkeypatch.setenv("PKG_CONFIG_LIBDIR", str(tmp_path / "none"))
    monkeypatch.setenv("PKG_CONFIG_PATH", "")
    p = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path / "b"), "-DOLVANTA_BUILD_MODULE=OFF"],
                       capture_output=True, text=True, timeout=300)
    assert p.returncode != 0
    assert "libdeflate-dev (apt-get install libdeflate-dev)" in " ".join(p.stderr.split()), p.stderr
