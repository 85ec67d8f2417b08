"""Screenshots of a window on the test display (ImageMagick), and how much of a colour
they hold."""

import subprocess


def save(display, win, path):
    """Saves what the window shows as a PNG file."""
    subprocess.run(["import", "-window", str(win), str(path)], env={"DISPLAY": display},
                   check=True, timeout=20)


def count(path, colour, fuzz="3%", crop=None):
    """How many pixels of the image, or of its part `crop` ("WxH+X+Y"), are `colour`
    ("#2b63d9"), give or take `fuzz`."""
    part = ["-crop", crop, "+repage"] if crop else []
    out = subprocess.run(
        ["convert", str(path), *part, "-fuzz", fuzz, "-fill", "black", "+opaque", colour, "-fill",
         "white", "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:"],
        capture_output=True, text=True, check=True, timeout=20).stdout
    return round(float(out))  # large counts come as "2.3e+06"
