#include "update/check/system_proxy.h"

#include <gio/gio.h>

#include <memory>

#include "base/format.h"
#include "update/check/proxy.h"
#include "update/check/texts.h"

namespace zembu::update::http {
namespace {

// How often a lookup in progress looks at the cancellation flag.
constexpr guint kCancelPollMs = 100;

struct StrvDeleter {
  void operator()(gchar** list) const { g_strfreev(list); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ContextDeleter {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

struct Lookup {
  std::unique_ptr<gchar*, StrvDeleter> answers;
  std::unique_ptr<GError, ErrorDeleter> error;
  bool done = false;
};

extern "C" void on_lookup_done(GObject* resolver, GAsyncResult* result, gpointer data) {
  auto& lookup = *static_cast<Lookup*>(data);
  GError* error = nullptr;
  lookup.answers.reset(g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error));
  lookup.error.reset(error);
  lookup.done = true;
}

extern "C" gboolean on_poll(gpointer) {
  return G_SOURCE_CONTINUE;  // only wakes the loop below
}

// Asks GIO's resolver on a main context of this thread's own, so that the answer of a PAC
// file (from the pacrunner, over D-Bus) arrives here, and the lookup is abandoned soon after
// `cancelled` turns true: quitting the app does not wait for a slow PAC server.
Lookup lookup(std::string_view url, const std::atomic<bool>* cancelled) {
  // The default resolver is GIO's own, shared by the process: not released here. It is
  // made before the private context is pushed, so that it watches the desktop's settings
  // from the process's main context (the app's main loop), not from a context that ends
  // with this lookup.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  std::unique_ptr<GMainContext, ContextDeleter> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  std::unique_ptr<GCancellable, ObjectDeleter> cancellable(g_cancellable_new());
  std::unique_ptr<GSource, SourceDeleter> poll(g_timeout_source_new(kCancelPollMs));
  g_source_set_callback(poll.get(), on_poll, nullptr, nullptr);
  g_source_attach(poll.get(), context.get());

  Lookup out;
  g_proxy_resolver_lookup_async(resolver, std::string(url).c_str(), cancellable.get(),
                                on_lookup_done, &out);
  while (!out.done) {
    if (cancelled && *cancelled) g_cancellable_cancel(cancellable.get());
    g_main_context_iteration(context.get(), TRUE);
  }
  poll.reset();
  g_main_context_pop_thread_default(context.get());
  return out;
}

}  // namespace

Result<std::vector<std::string>> system_proxies(std::string_view url,
                                                const std::atomic<bool>* cancelled) {
  Lookup answer = lookup(url, cancelled);
  if (answer.error) {
    // A PAC file's failure comes from the pacrunner over D-Bus: its text without the D-Bus
    // error name.
    g_dbus_error_strip_remote_error(answer.error.get());
    return Error{fill(texts::kProxyLookupFailed, {answer.error->message})};
  }

  std::vector<std::string> proxies;
  std::string_view unusable;  // the first unusable kind; only its scheme, never credentials
  std::size_t count = 0;
  for (gchar** item = answer.answers.get(); item && *item; ++item, ++count) {
    if (std::optional<std::string> proxy = curl_proxy(*item)) {
      proxies.push_back(std::move(*proxy));
    } else if (unusable.empty()) {
      unusable = std::string_view(*item);
      unusable = unusable.substr(0, unusable.find(':'));
    }
  }
  if (count == 0) proxies.emplace_back();  // no answer at all: direct, as GIO's own default
  if (proxies.empty()) return Error{fill(texts::kNoUsableProxy, {unusable})};
  return proxies;
}

}  // namespace zembu::update::http
