#!/usr/bin/env python3
"""Real input and screenshots on the test display, for the window tests under Wine.

  desktop.py xdo DONE_FILE XDOTOOL_ARGS...   runs xdotool with the arguments
  desktop.py shot DONE_FILE OUT.ppm          takes a screenshot of the whole display

Each writes DONE_FILE (with the command's exit status) once the command has finished: under
Wine the handle of a host program may signal before the program is done, so the caller
waits for that file instead.
"""

import os
import subprocess
import sys


def finish(done, status):
    temporary = done + ".part"
    with open(temporary, "w") as f:
        f.write(str(status))
    os.replace(temporary, done)


def main():
    command, done = sys.argv[1], sys.argv[2]
    status = 1
    try:
        if command == "xdo":
            status = subprocess.run(["xdotool"] + sys.argv[3:]).returncode
        elif command == "shot":
            out = sys.argv[3]
            xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True)
            if xwd.returncode == 0:
                status = subprocess.run(["convert", "xwd:-", "ppm:" + out + ".part"],
                                        input=xwd.stdout).returncode
                if status == 0:
                    os.replace(out + ".part", out)
    finally:
        finish(done, status)


if __name__ == "__main__":
    main()
