"""The README's Python example is examples/depth_image.py, and it runs."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
EXAMPLE = ROOT / "examples" / "depth_image.py"


def example_code():
    # The file's first lines are comments on how to run it; the README shows the rest.
    lines = EXAMPLE.read_text().splitlines(keepends=True)
    return "".join(line for line in lines[2:])


def test_readme_shows_the_example_file():
    readme = (ROOT / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert example_code() in blocks


def test_example_draws_a_depth_image(tmp_path):
    pytest.importorskip("matplotlib", reason="the example draws with matplotlib (python3-matplotlib)")
    # Under the Agg backend plt.show() returns at once; savefig proves there was a picture.
    script = tmp_path / "example.py"
    script.write_text(example_code() + "\n"
                      "import numpy as _np\n"
                      "assert _np.isfinite(hits['t_hit']).mean() > 0.5, 'most camera rays hit the terrain'\n"
                      "plt.savefig('depth.png')\n")
    env = dict(os.environ, MPLBACKEND="Agg")
    subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, check=True, timeout=120)
    assert (tmp_path / "depth.png").stat().st_size > 10000
