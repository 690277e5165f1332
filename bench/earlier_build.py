"""Modules of an earlier build, loaded beside the current ones for before/after figures side by
side in one run: `--before DIR` in the benchmarks names a directory holding that build's
extension modules (a copy of its src/ after building)."""
import glob
import importlib.util
import os


def load(directory, name):
    """The extension module `name` found in `directory`, imported as `before.<name>`."""
    paths = sorted(glob.glob(os.path.join(directory, name + ".*.so")))
    if not paths:
        raise SystemExit(f"no {name} module in {directory}")
    found = importlib.util.spec_from_file_location(f"before.{name}", paths[0])
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def before_option(argv):
    """The directory given after --before in argv (removed from it), or None."""
    if "--before" not in argv:
        return None
    i = argv.index("--before")
    directory = argv[i + 1]
    del argv[i:i + 2]
    return directory
