#!/usr/bin/env python3
"""Lays out one revision of the demo content in the form `update-server/publish.py` reads:

    make_content.py OUTPUT_FOLDER REVISION PICTURES_FOLDER SAMPLE_GAMES_DLL

    OUTPUT_FOLDER/pack/...    the pack's entries: pack.ini, partner_info.dat, loader.ini,
                              loader_kestrelon.swf (the lobby scene), lobby/*.bmp,
                              sounds/*.wav
    OUTPUT_FOLDER/files/...   files beside the program: SampleGames.dll

The folder is made to hold exactly these files. Revisions differ in one second of one sound,
so that the next revision's update moves one chunk, not the whole content (the launcher
itself records the revision it reached in the pack's version.ini). Standard library only.
"""
import math
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 22050
# Four tunes of 30 s each, about 5 MiB in all: enough that the progress bar has a way to go.
TUNES = (("lobby", 220.0), ("roulette", 261.6), ("slots", 329.6), ("poker", 392.0))
SECONDS = 30


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def tune(frequency, revision, changes):
    """A 16-bit mono WAV: a slow arpeggio over the frequency. Where `changes` is set, the
    revision's number shifts one second of it, so a new revision changes that second only."""
    samples = bytearray()
    for i in range(RATE * SECONDS):
        second = i // RATE
        step = (1.0, 1.25, 1.5, 2.0)[second % 4]
        f = frequency * step
        if changes and second == SECONDS // 2:
            f *= 1.0 + 0.01 * (revision % 50)
        envelope = 0.5 - 0.5 * math.cos(2 * math.pi * (i % RATE) / RATE)
        value = int(9000 * envelope * math.sin(2 * math.pi * f * i / RATE))
        samples += struct.pack("<h", value)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(samples), b"WAVE", b"fmt ",
                         16, 1, 1, RATE, RATE * 2, 2, 16, b"data", len(samples))
    return header + bytes(samples)


def main():
    if len(sys.argv) != 5 or not sys.argv[2].isdigit():
        raise SystemExit(__doc__)
    out, revision, pictures, games = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    if os.path.exists(out):
        shutil.rmtree(out)
    pack = os.path.join(out, "pack")
    os.makedirs(pack)
    for name in ("pack.ini", "partner_info.dat", "loader.ini"):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(pack, name))
    # The main movie goes by the name the launcher's built-in settings give it: on the very
    # first start the pack's own settings arrive only with the content itself.
    shutil.copyfile(os.path.join(ROOT, "player-kit", "demo", "lobby.scene"),
                    os.path.join(pack, "loader_kestrelon.swf"))
    shutil.copytree(pictures, os.path.join(pack, "lobby"))
    for index, (name, frequency) in enumerate(TUNES):
        write(os.path.join(pack, "sounds", name + ".wav"),
              tune(frequency, revision, changes=index == 0))
    write(os.path.join(out, "files", "SampleGames.dll"), open(games, "rb").read())


if __name__ == "__main__":
    main()
