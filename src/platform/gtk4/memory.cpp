/*
 * Builds WebKit memory pressure settings from a limit in MiB and applies them in two places: to
 * the network processes as a whole, and to the web processes of a newly created context.
 */
#include "platform/gtk4/memory.h"

#include <memory>

namespace zembu::platform::linux_gtk {
namespace {

using PressureSettings =
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>;

PressureSettings pressure_settings(unsigned limit_mib) {
  PressureSettings settings(webkit_memory_pressure_settings_new(),
                            webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mib);
  return settings;
}

}  // namespace

void limit_network_memory() {
  PressureSettings settings = pressure_settings(kNetworkProcessLimitMiB);
  webkit_network_session_set_memory_pressure_settings(settings.get());
}

Ref<WebKitWebContext> web_context() {
  PressureSettings settings = pressure_settings(kWebProcessLimitMiB);
  // The memory settings can only be given while the context is constructed, hence g_object_new;
  // the cache model can be set afterwards.
  auto context = Ref<WebKitWebContext>::take(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

}  // namespace zembu::platform::linux_gtk
