// What a window backend supplies: everything the shared code (linux/, gtk/, webkit/) needs
// of the toolkit and of the WebKit API that goes with it. gtk3/ supplies it with GTK 3 and
// WebKit2GTK 4.1, gtk4/ with GTK 4 and WebKitGTK 6.0; gtk/ holds the part GTK 3 and GTK 4
// do alike, compiled into either. Declared with the toolkits' types named only (so that
// linux/, built without toolkit headers, can include it). Main thread only.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "window/fit.h"

typedef struct _GtkIconTheme GtkIconTheme;
typedef struct _GtkOverlay GtkOverlay;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace zembu::platform::linux_desktop {

// The application (gtk3/app.cpp, gtk4/app.cpp and gtk/application.cpp).

// The keyboard shortcuts of a menu action, in GTK's accelerator syntax ("<Control>q").
struct Accel {
  const char* action;
  const char* const* keys;  // ends with nullptr
  // The page sees these keys first; the action runs when the page leaves them. Otherwise
  // the window takes them before the page (Ctrl+Q, Ctrl+W, F11).
  bool page_first;
};

// Starts the toolkit on the default display (with the rendering choice of the machine);
// false when there is no display.
bool start_toolkit();
// A new GtkApplication unique under `identifier`.
Ref<GApplication> new_application(const char* identifier);
// At the application's start-up: the menu bar, the accelerators and the window icon.
void install_menus(GApplication* app, GMenuModel* menubar, std::span<const Accel> accels);
// The application's share of the accelerators, which the toolkit runs before the page: the
// keys the window keeps, and on GTK 3 (whose window hands a key to the page first, then to
// these) all of them. GTK 4's window takes the page's keys after the page (gtk4/keys.cpp).
void install_accels(GApplication* app, std::span<const Accel> accels);
// The icon theme of the default display, which gets the window icon.
GtkIconTheme* icon_theme();
// The About dialog, over the active window.
void show_about(GApplication* app);
// Shows the window that is already open, in front.
void present_window(GApplication* app);
// Asks the main window to close as its close button does, so the page may keep unsaved
// work (webkit/window_keys.cpp). False when there is no main window.
bool close_main_window(GApplication* app);

// The display (gtk/display.cpp).

// A launch context of the default display, which hands out startup ids (X11) and
// activation tokens (Wayland); none without a display.
Ref<GAppLaunchContext> display_launch_context();

// Windows and widgets (gtk3/window.cpp, gtk4/window.cpp, gtk3/keys.cpp, gtk4/keys.cpp).

// The window that holds `widget`; nullptr before it is in one.
GtkWindow* window_of(GtkWidget* widget);
// The size `widget` was given, in logical pixels; zero before it is laid out.
window::Size laid_out_size(GtkWidget* widget);
// The size of `window` that grow_window changes: the view and what the window draws
// around it, without the window manager's frame.
window::Size window_size(GtkWindow* window);
// Makes `window` wider and taller by these amounts (negative ones make it smaller).
void grow_window(GtkWindow* window, int width, int height);
// What the window manager draws around `window` (on X11 its _NET_FRAME_EXTENTS), in logical
// pixels: none while it has not framed the window yet; no frame where there is no window
// manager that says, or where the toolkit draws the title bar itself (Wayland).
std::optional<window::Frame> frame_extents(GtkWindow* window);
// The work area of the monitor the window opens on, in logical pixels; none when there is
// no monitor.
std::optional<window::Size> work_area();
bool is_fullscreen(GtkWindow* window);
void destroy_window(GtkWindow* window);
void minimize(GtkWindow* window);
// The text of an entry (the find bar's).
std::string entry_text(GtkWidget* entry);
// The widgets `widget` holds directly, its internal ones too, in their order.
std::vector<GtkWidget*> child_widgets(GtkWidget* widget);
// Where the pointer is over `widget`, in its logical pixels; none when it is not known.
struct Point {
  double x = 0;
  double y = 0;
};
std::optional<Point> pointer_position(GtkWidget* widget);
// Follows the pointer over `widget`: `moved` gets where it is each time it moves there, and
// none when it leaves, for as long as the watch's connections are kept.
struct PointerWatch {
  std::function<void(std::optional<Point>)> moved;
  std::vector<Connection> connections;
};
void watch_pointer(GtkWidget* widget, PointerWatch& watch);
// A label over what `overlay` holds, which a screen reader reads as a status; it lets the
// pointer through to the page.
GtkWidget* add_status_label(GtkOverlay* overlay);

// The web view and its website data (gtk3/web_view.cpp, gtk4/web_view.cpp): the WebKit API
// differs between WebKit2GTK 4.1 and WebKitGTK 6.0 here.

// Sets the network processes' memory pressure settings. Call before the first web view is
// made: WebKit reads them when it starts a network process.
void limit_network_memory();
// A web view with `settings` and `content` (a floating reference until a window takes it),
// whose website data lives under the XDG data and cache homes in a folder named
// `identifier` (webkit/website_data.h), with the cache model and memory settings of one web
// application, and whose web processes run in WebKit's sandbox. `website_data` is what
// holds that data and announces the view's downloads ("download-started"): the web context
// on WebKit2GTK 4.1, the network session on WebKitGTK 6.0.
struct WebView {
  WebKitWebView* view = nullptr;
  Ref<GObject> website_data;
};
WebView new_web_view(const std::string& identifier, WebKitSettings* settings,
                     WebKitUserContentManager* content);
// Where `download` is written (WebKitGTK 6.0 takes the path, WebKit2GTK 4.1 its file URI).
void set_download_destination(WebKitDownload* download, const std::filesystem::path& path);

// Files for the page (gtk3/file_drop.cpp, gtk4/file_drop.cpp); the shared part, which hands
// them to the page, is webkit/page_files.h.

struct PageFile;
// The drop target for files from other apps, and the paste keys.
void add_file_drop(WebKitWebView* view);
// Whether the clipboard, owned by another app, offers files or an image; none while the
// toolkit does not know yet.
std::optional<bool> clipboard_offers_files(WebKitWebView* view);
// Reads the files or the image (as PNG) the clipboard offers; `done` gets none when it
// offers neither or is owned by this app.
void read_clipboard_files(WebKitWebView* view,
                          std::function<void(std::optional<std::vector<PageFile>>)> done);

}  // namespace zembu::platform::linux_desktop
