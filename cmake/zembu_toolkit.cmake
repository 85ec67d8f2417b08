# The window backend: GTK 4 with WebKitGTK 6.0, or GTK 3 with WebKit2GTK 4.1 (the same
# WebKit release). ZEMBU_TOOLKIT "auto" takes GTK 4 where the system's GTK 4 is 4.14 or
# newer, and GTK 3 otherwise: WebKit bridges the page's accessibility tree into GTK 4 only
# from GTK 4.14 on, so on an older GTK 4 a screen reader sees nothing of the page (and
# GTK 4.8 draws an animated page at about three times GTK 3's CPU). Only the chosen
# toolkit's packages are required.
#
# Sets ZEMBU_TOOLKIT_RESOLVED ("gtk3" or "gtk4"), ZEMBU_GTK_VERSION, and the imported
# targets PkgConfig::GTK, PkgConfig::WEBKIT and PkgConfig::JSC (JavaScriptCore of the same
# WebKit API).
set(ZEMBU_TOOLKIT "auto" CACHE STRING "The window backend: auto, gtk3 or gtk4")
set_property(CACHE ZEMBU_TOOLKIT PROPERTY STRINGS auto gtk3 gtk4)

set(zembu_toolkit_gtk3 gtk+-3.0 webkit2gtk-4.1 javascriptcoregtk-4.1)
set(zembu_toolkit_gtk4 gtk4 webkitgtk-6.0 javascriptcoregtk-6.0)

if(ZEMBU_TOOLKIT STREQUAL "auto")
  pkg_check_modules(ZEMBU_GTK4_PROBE QUIET gtk4>=4.14 webkitgtk-6.0)
  if(ZEMBU_GTK4_PROBE_FOUND)
    set(ZEMBU_TOOLKIT_RESOLVED gtk4)
  else()
    set(ZEMBU_TOOLKIT_RESOLVED gtk3)
  endif()
elseif(ZEMBU_TOOLKIT STREQUAL "gtk3" OR ZEMBU_TOOLKIT STREQUAL "gtk4")
  set(ZEMBU_TOOLKIT_RESOLVED ${ZEMBU_TOOLKIT})
else()
  message(FATAL_ERROR "ZEMBU_TOOLKIT is \"${ZEMBU_TOOLKIT}\": use auto, gtk3 or gtk4")
endif()

list(GET zembu_toolkit_${ZEMBU_TOOLKIT_RESOLVED} 0 zembu_gtk_module)
list(GET zembu_toolkit_${ZEMBU_TOOLKIT_RESOLVED} 1 zembu_webkit_module)
list(GET zembu_toolkit_${ZEMBU_TOOLKIT_RESOLVED} 2 zembu_jsc_module)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET ${zembu_gtk_module})
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET ${zembu_webkit_module})
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET ${zembu_jsc_module})
set(ZEMBU_GTK_VERSION ${GTK_VERSION})
message(STATUS "Window backend: ${ZEMBU_TOOLKIT_RESOLVED} (GTK ${ZEMBU_GTK_VERSION}, "
               "${zembu_webkit_module} ${WEBKIT_VERSION})")
