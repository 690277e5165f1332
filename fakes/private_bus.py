"""A D-Bus session bus of one's own: a dbus-daemon on a socket in a temporary folder (no service
activation, anyone may own any name), as the caller's child, so that fake players and the engine
meet there and nothing of the desktop's own session bus is touched. `address` is what
DBUS_SESSION_BUS_ADDRESS should say; `close()` ends it."""
import os
import shutil
import subprocess
import tempfile

from fakes.programs import end_process

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """With `socket_path` the bus listens there (a bus started again at the same address)."""

    def __init__(self, socket_path=None):
        self.folder = tempfile.mkdtemp(prefix="tunelo-bus-")
        config = os.path.join(self.folder, "bus.conf")
        listen = f"unix:path={socket_path}" if socket_path else f"unix:dir={self.folder}"
        with open(config, "w") as handle:
            handle.write(CONFIG.format(listen=listen))
        try:
            self.process = subprocess.Popen(
                ["dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                 f"--config-file={config}"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, text=True)
        except OSError as error:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise RuntimeError(f"cannot start dbus-daemon ({error}); install the dbus-daemon "
                               "package") from error
        # The daemon prints its address once it listens.
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        end_process(self.process)
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)
