// WebKit as the GTK 4 backend builds it: WebKitGTK 6.0. The WebKit glue shared by both
// backends (platform/webkit/) includes this header.
#pragma once

#include <webkit/webkit.h>
