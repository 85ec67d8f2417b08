# The GTK 3 backend: GTK 3 and WebKit2GTK 4.1.
set(zembu_toolkit_sources
  gtk3/app.cpp
  gtk3/window.cpp
  gtk3/keys.cpp
  gtk3/web_view.cpp
  gtk3/file_drop.cpp
)
