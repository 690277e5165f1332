// The player benchmark's osascript: prints one query result line and exits. Statically linked
// (where the system allows it: not on macOS) and using nothing of the C++ runtime, so that
// starting it costs as little as a child can.
#include <unistd.h>

int main() {
    static const char kRecord[] = "Song|||Artist|||Album|||12.5|||200.0|||playing|||Spotify\n";
    return ::write(STDOUT_FILENO, kRecord, sizeof kRecord - 1) < 0;
}
