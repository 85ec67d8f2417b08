// WebKit as the GTK 3 backend builds it: WebKit2GTK 4.1. The WebKit glue shared by both
// backends (platform/webkit/) includes this header.
#pragma once

#include <webkit2/webkit2.h>
