"""Tunelo demo host: `python -m host` from the repository root (see host/README.md).

Offline by default: a simulated player, local substitutes of LRCLIB and of the translation
endpoint, and the project's own songs. `--live` uses the real players (osascript on a Mac, MPRIS
on Linux) and web services.
"""
import argparse
import gc
import os
import signal
import sys
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from host import engine as engine_setup  # noqa: E402


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="python -m host",
        description="Shows the playing song's synced lyrics live in the terminal, with "
                    "translations. Offline by default (simulated player, local services).")
    parser.add_argument("--live", action="store_true",
                        help="use the real players, LRCLIB and translation endpoint (a Mac "
                             "with Spotify or Music, or a Linux desktop with an MPRIS player; "
                             "and a network)")
    parser.add_argument("--lyrics-url", metavar="URL",
                        help="--live: the LRCLIB API to ask instead of lrclib.net, its prefix "
                             "included (a local server, for offline lyrics: "
                             "http://127.0.0.1:3000/api)")
    parser.add_argument("--translate-url", metavar="URL",
                        help="--live: the translation endpoint to ask instead of Google's (the "
                             "base URL, without /translate_a/single)")
    parser.add_argument("--player", choices=("osascript", "mpris"),
                        help="offline: reach the simulated player through a fake osascript "
                             "(the default) or as an MPRIS player on a private D-Bus")
    parser.add_argument("--duration", type=float, metavar="N",
                        help="run for N seconds without reading keys, then exit")
    parser.add_argument("--lang", default="en", help="translation target language (default en)")
    parser.add_argument("--device-delay", type=float, metavar="S",
                        help="how late the audio device plays, in seconds (0.2 to 0.5 for "
                             "Bluetooth): every song's lyrics are shown that much later; "
                             "remembered in the cache for the next runs")
    parser.add_argument("--out", default=os.path.join(ROOT, "out"), metavar="DIR",
                        help="where snapshots (and, offline, the cache) go (default out/)")
    parser.add_argument("--speed", type=float, default=1.0,
                        help="offline: how fast the simulated player's clock runs (default 1)")
    parser.add_argument("--paused", action="store_true",
                        help="offline: start with the simulated player paused")
    parser.add_argument("--refuse-every", type=int, default=0, metavar="N",
                        help="offline: the local translation endpoint answers 429 (too many "
                             "requests) to every Nth request")
    parser.add_argument("--track", type=int, default=1, metavar="N",
                        help="offline: start at the queue's track N (1 for the first)")
    parser.add_argument("--at", action="append", default=[], metavar="T:ACTION",
                        help="run ACTION at T seconds (repeatable): overlay, drawer, advance, "
                             "delay, resetsync, playpause, next, previous, seek=S, back, "
                             "forward, row=N (double-click the drawer's line N), theme, fail, "
                             "quit")
    parser.add_argument("--plain", action="store_true",
                        help="print one line per event instead of the live screen")
    parser.add_argument("--ask-accessibility", action="store_true",
                        help="when global hotkeys cannot fire for want of Accessibility, also "
                             "have macOS ask to grant it")
    parser.add_argument("--events", metavar="FILE",
                        help="also write every event as a JSON line to FILE")
    args = parser.parse_args(argv)
    script = []
    for item in args.at:
        when, sep, action = item.partition(":")
        try:
            script.append((float(when), action))
        except ValueError:
            parser.error(f"--at needs T:ACTION with T in seconds, not {item!r}")
        if not sep or not action:
            parser.error(f"--at needs T:ACTION, not {item!r}")
    args.script = script
    if args.live and (args.speed != 1.0 or args.paused or args.player or args.track != 1):
        parser.error("--speed, --paused, --player and --track drive the simulated player: "
                     "offline only")
    if not args.live and (args.lyrics_url or args.translate_url):
        parser.error("--lyrics-url and --translate-url choose the services of --live (offline "
                     "the local stand-ins answer)")
    for name in ("lyrics_url", "translate_url"):
        url = getattr(args, name)
        if url is not None:
            if not url.startswith(("http://", "https://")):
                parser.error(f"--{name.replace('_', '-')} needs an http:// or https:// URL")
            setattr(args, name, url.rstrip("/"))
    if args.device_delay is not None and not abs(args.device_delay) <= 60:
        parser.error("--device-delay takes seconds, at most 60 in size")
    if args.track < 1:
        parser.error("--track counts from 1")
    if args.refuse_every < 0 or (args.live and args.refuse_every):
        parser.error("--refuse-every needs N >= 1 and the local services (offline)")
    if args.player == "mpris" and not sys.platform.startswith("linux"):
        parser.error("--player mpris needs Linux (D-Bus and the MPRIS bridge)")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    real_appkit = engine_setup.prepare_import_path()
    from host import worlds

    bridge = worlds.NATIVE_BRIDGE if args.live else (args.player or "osascript")
    required = engine_setup.REQUIRED + (("mpris_player",) if bridge == "mpris" else ())
    try:
        engine = engine_setup.Engine(required=required)
    except ImportError as error:
        print(f"tunelo host: {error}", file=sys.stderr)
        return 1

    from host import snapshots, terminal
    from host.app import HostApp

    interactive = args.duration is None and sys.stdin.isatty()
    screen = sys.stdout.isatty() and not args.plain
    # SIGTERM ends the host as Ctrl-C does: snapshots written, terminal restored.
    signal.signal(signal.SIGTERM, signal.default_int_handler)

    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        print(f"tunelo host: cannot use {args.out} for the output: {error}", file=sys.stderr)
        return 2
    try:
        world = (worlds.LiveWorld(engine, bridge, lyrics_url=args.lyrics_url,
                                  translate_url=args.translate_url) if args.live else
                 worlds.OfflineWorld(engine, args.out, speed=args.speed, paused=args.paused,
                                     bridge=bridge, refuse_every=args.refuse_every,
                                     start=args.track - 1))
    except (OSError, RuntimeError, ValueError) as error:  # no dbus-daemon, no such track
        print(f"tunelo host: cannot start: {error}", file=sys.stderr)
        return 1
    platform = engine_setup.Platform(real_appkit)
    view = terminal.LiveScreen() if screen else terminal.LogView()
    app = None
    interrupted = False
    try:
        with view:
            if isinstance(view, terminal.LogView):
                print(f"Tunelo · {world.title}\n  {world.detail}", flush=True)
            try:
                app = HostApp(engine, platform, world, view, lang=args.lang,
                              events_path=args.events, ask_accessibility=args.ask_accessibility,
                              device_delay=args.device_delay)
            except Exception as error:  # e.g. the cache database cannot be created
                startup_error = error
            else:
                startup_error = None
                try:
                    if interactive:
                        with terminal.TerminalKeys() as keys:
                            app.run(args.duration, keys=keys, script=args.script)
                    else:
                        app.run(args.duration, script=args.script)
                except KeyboardInterrupt:
                    interrupted = True
                except SystemExit:
                    pass  # the quit key
                except BrokenPipeError:
                    # The reader of the output went away (`| head`): stop, and say the rest
                    # to nobody.
                    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
                    interrupted = True
        if startup_error is not None:
            if not isinstance(startup_error, OSError):  # not the machine's fault: show where
                traceback.print_exception(startup_error)
            print(f"tunelo host: cannot start: {startup_error}", file=sys.stderr)
            return 1
        return finish(app, world, args, interrupted, snapshots)
    except KeyboardInterrupt:  # Ctrl-C during start-up
        return finish(app, world, args, True, snapshots)
    finally:
        world.close()


def finish(app, world, args, interrupted, snapshots):
    """Write the snapshots and the summary; the exit status."""
    if app is None:
        return 0
    try:
        written = snapshots.write_snapshots(app, args.out)
    except Exception as error:  # a snapshot is a bonus: say why it is missing, exit cleanly
        written = {}
        print(f"tunelo host: no snapshots: {error}", file=sys.stderr)
    lyrics, translations = world.lyrics_requests(), world.translation_requests()
    app.emit("exit", interrupted=interrupted, snapshots=written, lyrics_requests=lyrics,
              translation_requests=translations, requests=world.request_log())
    app.close()
    del app
    gc.collect()  # free the engine objects while the engine's modules are still loaded
    print("Stopped." if interrupted else "Done.")
    if lyrics is not None:
        print(f"Requests to the local services: {lyrics} for lyrics, "
              f"{translations} for translations.")
    for name, path in written.items():
        print(f"Snapshot of the {name}: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
