#!/usr/bin/env bash
# Installs the Python package kelp from this checkout, as the README says,
# into a new virtual environment of Debian's interpreter, and runs the
# one-triangle tests against the installed copy from outside the checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="${PYTHON:-/usr/bin/python3}"
env_dir="$(mktemp -d)"
trap 'rm -rf "$env_dir"' EXIT
"$python" -m venv --system-site-packages "$env_dir/env"
"$env_dir/env/bin/pip" install -q --no-build-isolation "$root/bindings/python"
cp "$root/bindings/python/tests/test_one_triangle.py" "$env_dir/"
cd "$env_dir"
"$env_dir/env/bin/python" -c 'import kelp, sys; sys.exit(0 if kelp.__file__.startswith(sys.prefix) else "kelp imported from " + kelp.__file__)'
"$env_dir/env/bin/python" -m pytest -q -p no:cacheprovider test_one_triangle.py
