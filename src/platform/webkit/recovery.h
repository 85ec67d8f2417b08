// How the main window's view recovers. A load of the web origin that fails for want of the
// network shows the app's offline page in place of WebKit's bare error text, and the
// address is tried again: at once when the system says the network changed, else after a
// wait that grows from 2 s to 60 s, until a page of the origin commits. A web process that
// ends is replaced by loading the page again: the first time at once and silently, then,
// while the page keeps ending, after a growing wait with a page that says so.
#pragma once

#include <gio/gio.h>
#include "toolkit/webkit.h"

#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/timer.h"
#include "recovery/backoff.h"

namespace zembu::platform::linux_desktop {

class PageRecovery {
 public:
  // `view` belongs to the window, which owns this object too; `url` is the web origin URL
  // and `origin` its serialized origin.
  PageRecovery(WebKitWebView* view, std::string_view url, std::string origin);
  PageRecovery(PageRecovery&&) = delete;

  // Whether the offline page (or the certificate page) stands in for the web origin now.
  bool offline() const { return !offline_uri_.empty(); }

 private:
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self);
  static gboolean on_tls_errors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static void on_network_available(GNetworkMonitor* monitor, GParamSpec*, gpointer self);

  void network_back();

  void show(const std::string& html, const std::string& uri);
  void show_offline(const std::string& uri, const char* reason);
  void show_certificate(const std::string& uri, GTlsCertificate* certificate,
                        GTlsCertificateFlags errors);
  void crashed();
  void load(const std::string& uri);
  void load_again(const std::string& uri);

  WebKitWebView* view_;
  std::string host_;
  std::string origin_;
  std::string uri_;  // the last address of the web application committed in the view
  // The address the offline or certificate page stands for; empty when neither is shown.
  std::string offline_uri_;
  unsigned failures_ = 0;  // failed loads of the web origin in a row
  bool own_page_ = false;  // the next commit is the window's own page
  recovery::CrashBackoff crashes_;
  Timer timer_;
  std::vector<Connection> connections_;
};

}  // namespace zembu::platform::linux_desktop
