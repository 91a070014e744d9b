#!/usr/bin/env python3
"""Real input and pictures of the screen on the test display, for the tests under Wine:

  display.py xdo XDOTOOL_ARGS...   runs xdotool with the arguments
  display.py shot OUT.ppm          a picture of the whole display

The exit status is the command's. The picture is written under another name first, so that
it never shows half written.
"""

import os
import subprocess
import sys


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "xdo":
        return subprocess.run(["xdotool"] + sys.argv[2:]).returncode
    if command == "shot" and len(sys.argv) == 3:
        out = sys.argv[2]
        xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True)
        if xwd.returncode != 0:
            return 1
        status = subprocess.run(["convert", "xwd:-", "ppm:" + out + ".part"],
                                input=xwd.stdout).returncode
        if status == 0:
            os.replace(out + ".part", out)
        return status
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
