# The WebKit glue that is the same in WebKitGTK 6.0 and WebKit2GTK 4.1, compiled into the
# chosen backend: its toolkit folder supplies "toolkit/webkit.h".
set(zembu_webkit_sources
  webkit/main_window.cpp
  webkit/page.cpp
  webkit/page_environment.cpp
  webkit/view_handlers.cpp
  webkit/website_data.cpp
  webkit/download_watch.cpp
  webkit/recovery.cpp
  webkit/spelling.cpp
  webkit/page_keys.cpp
  webkit/window_keys.cpp
  webkit/link_status.cpp
  webkit/compositing.cpp
  webkit/page_files.cpp
  webkit/script_dialogs.cpp
)
