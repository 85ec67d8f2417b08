# The GTK 4 backend: GTK 4 and WebKitGTK 6.0.
set(zembu_toolkit_sources
  gtk4/app.cpp
  gtk4/display.cpp
  gtk4/window.cpp
  gtk4/keys.cpp
  gtk4/page.cpp
  gtk4/download_watch.cpp
  gtk4/rendering.cpp
  gtk4/memory.cpp
  gtk4/recovery.cpp
  gtk4/spelling.cpp
)
