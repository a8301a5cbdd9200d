#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's own python3: python3-xlib is installed for it.
# Types text through XTest from the real keys of the X keyboard's current layout: wine does not
# see the keys xdotool remaps on the fly for characters the layout lacks, so Cyrillic must come
# from a Russian layout's own keys (setxkbmap ru first).
# Usage: type_text.py TEXT
import sys
import time
import unicodedata

from Xlib import XK, X, display
from Xlib.ext import xtest

# The X keysym names of the Cyrillic letters, by the letter's Unicode name.
CYRILLIC = {
    "A": "a", "BE": "be", "VE": "ve", "GHE": "ghe", "DE": "de", "IE": "ie", "IO": "io",
    "ZHE": "zhe", "ZE": "ze", "I": "i", "SHORT I": "shorti", "KA": "ka", "EL": "el", "EM": "em",
    "EN": "en", "O": "o", "PE": "pe", "ER": "er", "ES": "es", "TE": "te", "U": "u", "EF": "ef",
    "HA": "ha", "TSE": "tse", "CHE": "che", "SHA": "sha", "SHCHA": "shcha",
    "HARD SIGN": "hardsign", "YERU": "yeru", "SOFT SIGN": "softsign", "E": "e", "YU": "yu",
    "YA": "ya",
}


def keysym_of(char):
    name = unicodedata.name(char)
    for case, prefix in (("CYRILLIC CAPITAL LETTER ", str.upper), ("CYRILLIC SMALL LETTER ", str.lower)):
        if name.startswith(case):
            return XK.string_to_keysym("Cyrillic_" + prefix(CYRILLIC[name[len(case):]]))
    # Latin-1 characters are their own keysyms.
    return ord(char) if ord(char) < 0x100 else 0


def main():
    text = sys.argv[1]
    d = display.Display()
    XK.load_keysym_group("cyrillic")
    shift = d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
    for char in text:
        keysym = keysym_of(char)
        keys = [(code, index) for code, index in d.keysym_to_keycodes(keysym) if index in (0, 1)]
        if not keysym or not keys:
            sys.exit(f"type_text: no key for {char!r} in the current layout")
        code, index = keys[0]
        if index == 1:
            xtest.fake_input(d, X.KeyPress, shift)
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        if index == 1:
            xtest.fake_input(d, X.KeyRelease, shift)
        d.sync()
        time.sleep(0.05)


if __name__ == "__main__":
    main()
