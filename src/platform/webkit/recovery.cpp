#include "platform/webkit/recovery.h"

#include "platform/linux/guard.h"
#include "platform/linux/shell.h"
#include "platform/webkit/page_keys.h"
#include "recovery/load_failure.h"
#include "recovery/page.h"
#include "url/url.h"

namespace zembu::platform::linux_desktop {
namespace {

std::string host_of(std::string_view url) {
  Result<url::Url> parsed = url::parse(url);
  return parsed ? parsed->hostname() : std::string(url);
}

// A certificate's date in words ("2 June 2026"); empty when it has none.
std::string date_of(GTlsCertificate* certificate, const char* property) {
  GDateTime* date = nullptr;
  g_object_get(certificate, property, &date, nullptr);
  if (!date) return "";
  GText text(g_date_time_format(date, "%-d %B %Y"));
  g_date_time_unref(date);
  return text ? text.get() : "";
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view, std::string_view url, std::string origin)
    : view_(view), host_(host_of(url)), origin_(std::move(origin)) {
  connections_.emplace_back(view, "load-failed", G_CALLBACK(on_load_failed), this);
  connections_.emplace_back(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  connections_.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), this);
  connections_.emplace_back(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  // The netlink monitor says so with network-changed; the NetworkManager and portal
  // monitors may only change network-available.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  connections_.emplace_back(monitor, "network-changed", G_CALLBACK(on_network_changed), this);
  connections_.emplace_back(monitor, "notify::network-available", G_CALLBACK(on_network_available),
                            this);
}

// Loads that failed on purpose (refused, handed off, turned into a download, cancelled) and
// failures of other addresses keep WebKit's handling.
gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                      GError* error, gpointer self) {
  auto& r = *static_cast<PageRecovery*>(self);
  if (!uri || !error || quitting()) return FALSE;
  return guarded(
      "a failed load",
      [&]() -> gboolean {
        const recovery::LoadError failure{g_quark_to_string(error->domain), error->code};
        if (!recovery::shows_offline_page(failure, uri, r.origin_)) return FALSE;
        r.show_offline(uri, error->message);
        return TRUE;
      },
      []() -> gboolean { return FALSE; });
}

// A certificate of the web origin that is not accepted: the certificate page, and no way
// past it. Another address's keeps WebKit's handling (its load fails).
gboolean PageRecovery::on_tls_errors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                     GTlsCertificateFlags errors, gpointer self) {
  auto& r = *static_cast<PageRecovery*>(self);
  if (!uri || quitting()) return FALSE;
  return guarded(
      "a certificate",
      [&]() -> gboolean {
        if (!recovery::of_web_origin(uri, r.origin_)) return FALSE;
        r.show_certificate(uri, certificate, errors);
        return TRUE;
      },
      []() -> gboolean { return FALSE; });
}

// A page of the web application committed: the origin answers again.
void PageRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& r = *static_cast<PageRecovery*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (r.own_page_) {
    r.own_page_ = false;
    return;
  }
  guarded("a page load", [&] {
    const std::string uri = view_uri(view);
    if (!uri.empty()) r.uri_ = uri;
    r.offline_uri_.clear();
    r.failures_ = 0;
    r.timer_.cancel();
  });
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || quitting()) return;
  guarded("a crashed page", [&] { static_cast<PageRecovery*>(self)->crashed(); });
}

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  if (available) static_cast<PageRecovery*>(self)->network_back();
}

void PageRecovery::on_network_available(GNetworkMonitor* monitor, GParamSpec*, gpointer self) {
  if (g_network_monitor_get_network_available(monitor)) {
    static_cast<PageRecovery*>(self)->network_back();
  }
}

// The load waits for the main loop's next turn, so that the signals of one change load
// the address once.
void PageRecovery::network_back() {
  if (!offline() || quitting()) return;
  guarded("a network change", [&] {
    timer_.start(std::chrono::milliseconds(0), [this] {
      if (offline()) load(offline_uri_);
    });
  });
}

// The window's own page, in place of the document at `uri`: the address stays, so that a
// reload or the Retry link loads it.
void PageRecovery::show(const std::string& html, const std::string& uri) {
  own_page_ = true;
  webkit_web_view_load_alternate_html(view_, html.c_str(), uri.c_str(), uri.c_str());
}

void PageRecovery::show_offline(const std::string& uri, const char* reason) {
  offline_uri_ = uri;
  ++failures_;
  show(recovery::offline_page(identity().name, host_, reason ? reason : "", uri), uri);
  timer_.start(recovery::retry_delay(failures_), [this] { load(offline_uri_); });
}

// No timer: the certificate stays what it is until someone changes it. A Retry, a Reload or
// a change of network loads the address again.
void PageRecovery::show_certificate(const std::string& uri, GTlsCertificate* certificate,
                                    GTlsCertificateFlags errors) {
  offline_uri_ = uri;
  timer_.cancel();
  recovery::Certificate shown{static_cast<unsigned>(errors), "", ""};
  if (certificate) {
    shown.valid_from = date_of(certificate, "not-valid-before");
    shown.valid_until = date_of(certificate, "not-valid-after");
  }
  show(recovery::certificate_page(identity().name, host_, shown, uri), uri);
}

// WebKit may have dropped the address by the time it reports the crash: the last one
// committed stands in. The load waits for the main loop's next turn, when WebKit is done
// with the crash.
void PageRecovery::crashed() {
  std::string uri = offline() ? offline_uri_ : view_uri(view_);
  // After the user stayed on a page that asked before a close, the view's address is still
  // the close's.
  if (uri.empty() || is_close_navigation(view_, uri)) uri = uri_;
  const auto wait = crashes_.crashed(recovery::Clock::now());
  if (wait.count() > 0) {
    timer_.start(std::chrono::milliseconds(0), [this, uri, wait] {
      show(recovery::crashed_page(identity().name, wait, uri), uri);
      timer_.start(wait, [this, uri] { load_again(uri); });
    });
  } else {
    timer_.start(std::chrono::milliseconds(0), [this, uri] { load_again(uri); });
  }
}

// The page that ended is loaded again in its own place in the history, as going back or
// forward to it would: a load of its address added a second entry for it, which the next
// Back went to. WebKit keeps the form fields of the pages behind it (filled in when the user
// goes back), but not of the page that ended: it saves them only when a page is left.
void PageRecovery::load_again(const std::string& uri) {
  if (quitting()) return;
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  const char* at = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
  if (at && uri == at) {
    webkit_web_view_go_to_back_forward_list_item(view_, current);
  } else {
    load(uri);
  }
}

void PageRecovery::load(const std::string& uri) {
  if (quitting()) return;
  if (uri.empty()) {
    webkit_web_view_reload(view_);
  } else {
    webkit_web_view_load_uri(view_, uri.c_str());
  }
}

}  // namespace zembu::platform::linux_desktop
