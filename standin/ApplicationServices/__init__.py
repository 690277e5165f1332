"""Stand-in for the bridge's ApplicationServices module: its parents HIServices and Quartz, as
one namespace (the bridge also includes CoreText, which no module here uses)."""
from HIServices import *  # noqa: F401,F403
from Quartz import *  # noqa: F401,F403
