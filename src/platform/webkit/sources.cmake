# The WebKit glue that is the same in WebKitGTK 6.0 and WebKit2GTK 4.1, compiled into the
# chosen backend: its toolkit folder supplies "toolkit/webkit.h".
set(zembu_webkit_sources
  webkit/view.cpp
  webkit/page.cpp
  webkit/download_watch.cpp
  webkit/recovery.cpp
  webkit/spelling.cpp
  webkit/page_keys.cpp
  webkit/window_keys.cpp
  webkit/compositing.cpp
  webkit/page_files.cpp
)
