#!/usr/bin/python3
"""Makes the natural test pictures (102 x 126 PNG) from the sample photographs that
Debian's python3-skimage ships, and a variant of each with a uniform white background outside
a central subject region, as identity photos have. SOURCES.md says where each comes from.

Run once by hand (the build and the tests use the stored files, never this script):
    /usr/bin/python3 tests/data/pictures/make_pictures.py tests/data/pictures
"""
import os
import sys

import numpy as np
from PIL import Image

DATA = "/usr/lib/python3/dist-packages/skimage/data"
WIDTH, HEIGHT = 102, 126

# name: (file, crop box left, top, right, bottom), each box of the photo's shape.
SOURCES = {
    "astronaut": ("astronaut.png", (84, 0, 384, 370)),
    "chelsea": ("chelsea.png", (110, 0, 353, 300)),
    "coffee": ("coffee.png", (138, 0, 462, 400)),
    "rocket": ("rocket.jpg", (147, 0, 493, 427)),
}


def subject_region():
    """A head-and-shoulders region: an ellipse for the head over a wider one cut by the bottom
    edge, both centred."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(float)
    cx = (WIDTH - 1) / 2
    head = ((x - cx) / 34) ** 2 + ((y - 50) / 44) ** 2 <= 1
    shoulders = ((x - cx) / 50) ** 2 + ((y - 135) / 45) ** 2 <= 1
    return head | shoulders


def main(out_dir):
    region = subject_region()
    for name, (file, box) in SOURCES.items():
        picture = Image.open(os.path.join(DATA, file)).convert("RGB").crop(box)
        picture = picture.resize((WIDTH, HEIGHT), Image.LANCZOS)
        picture.save(os.path.join(out_dir, name + ".png"))
        white = np.array(picture)
        white[~region] = 255
        Image.fromarray(white).save(os.path.join(out_dir, name + "-white.png"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
