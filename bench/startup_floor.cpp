// The floor of the start-up benchmark: what WebKitGTK itself needs to show a page, a window
// with one web view that loads the URL given as the only argument, built with the same
// toolkit and WebKit as the app and nothing else (no application on the session bus, no
// menus, WebKit's defaults for everything but the sandbox, which the app keeps on and which
// WebKit2GTK 4.1 leaves off unless asked). bench/startup.py runs it beside Zembu and
// chromium; it links the same marks as zembu-bench (startup_marks.cpp).
#include <gtk/gtk.h>

#include "toolkit/webkit.h"

#include <cstdio>

void zembu_bench_toolkit_ready();  // startup_marks.cpp

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zembu-floor URL\n");
    return 2;
  }
#if GTK_CHECK_VERSION(4, 0, 0)
  if (!gtk_init_check()) return 1;
  zembu_bench_toolkit_ready();
  GtkWidget* window = gtk_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
#else
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  zembu_bench_toolkit_ready();
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
#endif
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
