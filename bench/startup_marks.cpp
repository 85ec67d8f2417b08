// The start-up marks of the benchmark build (zembu-bench): one line on standard error at
// each step from the program's start to the page's load event, taken from the toolkit's own
// signals through emission hooks, so that the program's code is the shipped one. Each line
// is "zembu-mark <name> <seconds>", the seconds on the monotonic clock (the clock of the
// benchmark's Python time.monotonic()). bench/startup.py reads them.
#include <gtk/gtk.h>

#include "toolkit/webkit.h"

#include <cstdio>
#include <ctime>

void zembu_bench_toolkit_ready();

namespace {

constexpr const char* kProcess = "process";   // main is about to run: the program is loaded
constexpr const char* kGtk = "gtk";           // GTK is initialised, the application registered
constexpr const char* kShown = "shown";       // the main window is mapped
constexpr const char* kWebProcess = "web";    // the web process has started the first load
constexpr const char* kCommitted = "commit";  // the first response is committed to the page
constexpr const char* kPainted = "paint";     // the first frame drawn after the commit
constexpr const char* kLoad = "load";         // the page's load event has fired

void mark(const char* name) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "zembu-mark %s %lld.%09ld\n", name, static_cast<long long>(now.tv_sec),
               now.tv_nsec);
  std::fflush(stderr);
}

bool g_shown = false;
bool g_painted = false;

void on_after_paint(GdkFrameClock* clock, gpointer) {
  if (!g_painted) mark(kPainted);
  g_painted = true;
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (!g_shown && GTK_IS_WINDOW(g_value_get_object(&values[0]))) {
    g_shown = true;
    mark(kShown);
  }
  return !g_shown;
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* view = GTK_WIDGET(g_value_get_object(&values[0]));
  switch (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]))) {
    case WEBKIT_LOAD_STARTED:
      mark(kWebProcess);
      return TRUE;
    case WEBKIT_LOAD_COMMITTED:
      mark(kCommitted);
      if (GdkFrameClock* clock = gtk_widget_get_frame_clock(view)) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
      }
      return TRUE;
    case WEBKIT_LOAD_FINISHED:
      mark(kLoad);
      return FALSE;  // the first page only
    default:
      return TRUE;
  }
}

void hook(GType type, const char* signal, GSignalEmissionHook callback) {
  g_type_class_ref(type);  // kept: the marks live as long as the process
  g_signal_add_emission_hook(g_signal_lookup(signal, type), 0, callback, nullptr, nullptr);
}

// GApplication's "startup" runs GTK's own start-up first; the window and view hooks are
// added then, when their classes may be initialised.
gboolean on_startup(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  zembu_bench_toolkit_ready();
  return FALSE;
}

}  // namespace

// Marks "gtk" and hooks the window and the view: GApplication's start-up calls it, and the
// floor (startup_floor.cpp), which has no GApplication, once GTK is initialised.
void zembu_bench_toolkit_ready() {
  mark(kGtk);
  hook(GTK_TYPE_WIDGET, "map", on_map);
  hook(WEBKIT_TYPE_WEB_VIEW, "load-changed", on_load_changed);
}

namespace {

[[gnu::constructor]] void start_marks() {
  mark(kProcess);
  hook(G_TYPE_APPLICATION, "startup", on_startup);
}

}  // namespace
