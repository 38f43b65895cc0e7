"""A script written for plain Pillow, as a user's code base has it: every icon or cursor is
opened, thumbnailed to 128x128 and saved as PNG; every bitmap is opened, converted to RGB and
saved as BMP and as ICO. With --plugin it imports bmpf.pillow first and changes nothing else.

    pillow_script.py [--plugin] OUT_DIR < LIST     (LIST: lines "icon|bitmap<TAB>path<TAB>name")

Prints one line per input: the name and "ok" or the exception's class.
"""
import os
import sys
import warnings

from PIL import Image


def main() -> None:
    args = sys.argv[1:]
    if args and args[0] == "--plugin":
        import bmpf.pillow  # noqa: F401
        args = args[1:]
    out = args[0]
    warnings.simplefilter("ignore")
    for line in sys.stdin:
        kind, path, name = line.rstrip("\n").split("\t")
        try:
            with Image.open(path) as im:
                if kind == "icon":
                    im.thumbnail((128, 128))
                    im.save(os.path.join(out, name + ".png"))
                else:
                    rgb = im.convert("RGB")
                    rgb.save(os.path.join(out, name + ".bmp"))
                    rgb.save(os.path.join(out, name + ".ico"))
            print(name, "ok")
        except Exception as e:  # the script's own habit: carry on with the next file
            print(name, type(e).__name__)


if __name__ == "__main__":
    main()
