"""Stand-ins for what the engine talks to, shared by the tests, the benchmarks and the demo host:
the LRCLIB API and the translation endpoint on 127.0.0.1, a fake curl, a private D-Bus bus with
scripted MPRIS players, a scripted osascript, and the simulated player with its osascript and
MPRIS faces. Import a module by its path (`from fakes.lrclib import Lrclib`) with the repository
root on sys.path; README.md lists what each module holds."""
