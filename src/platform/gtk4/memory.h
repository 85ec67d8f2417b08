// How much memory WebKit's processes keep for the one web application the window shows.
//
// WebKit's defaults are a browser's: a large memory cache of resources and of previously
// viewed pages, sized for many sites in many tabs, and a memory limit of the machine's
// memory (at most 3 GiB) before a process starts to give back its caches. One application
// on one origin needs neither: the window uses the cache model for a moderate number of
// resources (the disk cache and the website data stay), and the web and network processes
// give back caches well before a browser would. No process is ever killed for its size.
#pragma once

#include <webkit/webkit.h>

#include "platform/linux/gobject.h"

namespace zembu::platform::linux_gtk {

// Memory limits, in MiB, at which a process starts releasing its caches (at a third of the
// limit it frees what is cheap to rebuild, at half of it everything it can).
inline constexpr unsigned kWebProcessLimitMiB = 1024;
inline constexpr unsigned kNetworkProcessLimitMiB = 256;

// Sets the network processes' memory pressure settings. Call before the first network
// session is created: WebKit reads them when it starts a network process.
void limit_network_memory();

// A web context for the main window: the cache model of a single web application and the
// web processes' memory pressure settings.
Ref<WebKitWebContext> web_context();

}  // namespace zembu::platform::linux_gtk
