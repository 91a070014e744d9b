#!/usr/bin/env python3
"""What the whole-program tests do on the X display they run on, as a user would:

    display_tool.py shot OUTPUT.bmp   a picture of the whole screen (xwd), as a 24-bit BMP
    display_tool.py key KEYS          real key presses (xdotool), e.g. "ctrl+w"
    display_tool.py click X,Y         a real left click at that point of the screen

Wine starts this as a host program and may see it end before it is done, so the picture is
written under another name first and appears whole.
"""
import os
import subprocess
import sys


def shot(output):
    partial = output + ".part.bmp"
    dump = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
    subprocess.run(["convert", "xwd:-", "bmp3:" + partial], input=dump, check=True)
    os.replace(partial, output)


def key(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def click(point):
    x, y = point.split(",")
    subprocess.run(["xdotool", "mousemove", "--sync", x, y, "click", "1"], check=True)


def main():
    verbs = {"shot": shot, "key": key, "click": click}
    if len(sys.argv) != 3 or sys.argv[1] not in verbs:
        sys.exit(__doc__)
    verbs[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
