# The GTK 4 backend: GTK 4 and WebKitGTK 6.0.
set(zembu_toolkit_sources
  gtk4/app.cpp
  gtk4/window.cpp
  gtk4/keys.cpp
  gtk4/web_view.cpp
  gtk4/file_drop.cpp
  gtk4/rendering.cpp
)
