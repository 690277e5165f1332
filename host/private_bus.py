"""A D-Bus session bus of the host's own, for the offline demo's MPRIS player (`--player mpris`).

`dbus-daemon --session` with its standard configuration, on a socket of its own, as the host's
child: the simulated player and the engine meet there, and nothing of the desktop's own session
bus is touched. `close()` ends it.
"""
import subprocess


class PrivateBus:
    def __init__(self):
        try:
            self.process = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                text=True)
        except OSError as error:
            raise RuntimeError(f"cannot start dbus-daemon ({error}); install the dbus-daemon "
                               "package") from error
        # The daemon prints its address once it listens.
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
