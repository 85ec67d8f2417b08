"""End-to-end harness: a virtual display, a D-Bus session bus, the origin server, the app
launcher, the recorder open command and xdotool helpers."""
