# The bundle: `cmake --install build --prefix DIR` lays out a complete, relocatable
# installation folder in DIR, the folder a release package holds and an update replaces:
#
#   DIR/zembu                     the program (the bundle path is its folder)
#   DIR/zembu-swap                the privileged replacement's swap helper
#   DIR/install-desktop-entry     adds the desktop entry and icons to the user's data home
#   DIR/share/applications/ID.desktop
#   DIR/share/metainfo/ID.metainfo.xml
#   DIR/share/icons/hicolor/NxN/apps/ID.png
#   DIR/zembu-bundle.json         the bundle record: ID, the version, every path above
#
# DIR must be missing, empty or a bundle of ours (see zembu_bundle_record.cmake).
# ID is the configuration's identifier, which is also the GTK application id. Nothing
# installed names the build or the installation folder: the program carries no RPATH
# (CMAKE_SKIP_INSTALL_RPATH) and the desktop entry runs `zembu` until
# install-desktop-entry writes the user's copy with the bundle's absolute path.
# Only the shipped programs have install rules; tests, benchmarks and tools have none.

file(READ "${ZEMBU_CONFIG}" zembu_bundle_json)
foreach(key name version identifier)
  string(JSON zembu_bundle_${key} GET "${zembu_bundle_json}" ${key})
endforeach()
# The identifier names files and is written into a shell script: reverse-DNS only.
if(NOT zembu_bundle_identifier MATCHES "^[A-Za-z][A-Za-z0-9_-]*(\\.[A-Za-z0-9_-]+)+$")
  message(FATAL_ERROR "${ZEMBU_CONFIG}: \"identifier\" must be a reverse-DNS name")
endif()
if(NOT zembu_bundle_name MATCHES "^[^\n<>&]+$")
  message(FATAL_ERROR "${ZEMBU_CONFIG}: \"name\" must be one line without <, > or &")
endif()
if(NOT zembu_bundle_version STREQUAL PROJECT_VERSION)
  message(WARNING "${ZEMBU_CONFIG}: version ${zembu_bundle_version} differs from the "
                  "project version ${PROJECT_VERSION}; the bundle carries the configuration's")
endif()

# The release date in the metadata: today (UTC), or the day of SOURCE_DATE_EPOCH.
string(TIMESTAMP zembu_bundle_date "%Y-%m-%d" UTC)

set(zembu_bundle_dir "${PROJECT_BINARY_DIR}/bundle")
foreach(template desktop metainfo.xml install-desktop-entry)
  configure_file("${PROJECT_SOURCE_DIR}/bundle/${template}.in"
                 "${zembu_bundle_dir}/${template}" @ONLY)
endforeach()

# First, the check of the prefix: it holds nothing, or a bundle of ours (which is replaced).
zembu_bundle_begin(COMPONENT bundle IDENTIFIER "${zembu_bundle_identifier}")
install(TARGETS zembu RUNTIME DESTINATION . COMPONENT bundle)
if(TARGET zembu-swap)
  install(TARGETS zembu-swap RUNTIME DESTINATION . COMPONENT bundle)
endif()
install(PROGRAMS "${zembu_bundle_dir}/install-desktop-entry" DESTINATION . COMPONENT bundle)
install(FILES "${zembu_bundle_dir}/desktop" DESTINATION share/applications
        RENAME "${zembu_bundle_identifier}.desktop" COMPONENT bundle)
install(FILES "${zembu_bundle_dir}/metainfo.xml" DESTINATION share/metainfo
        RENAME "${zembu_bundle_identifier}.metainfo.xml" COMPONENT bundle)

# The configuration's PNG icons, by the size in their names ("128x128.png", and
# "128x128@2x.png" drawn at 256x256), checked against the size in the PNG header.
get_filename_component(zembu_bundle_config_dir "${ZEMBU_CONFIG}" DIRECTORY)
string(JSON zembu_bundle_icon_count LENGTH "${zembu_bundle_json}" icons)
set(zembu_bundle_sizes "")
if(zembu_bundle_icon_count GREATER 0)
  math(EXPR last "${zembu_bundle_icon_count} - 1")
  foreach(i RANGE ${last})
    string(JSON icon GET "${zembu_bundle_json}" icons ${i})
    get_filename_component(icon_name "${icon}" NAME)
    if(NOT icon_name MATCHES "^([0-9]+)x([0-9]+)(@2x)?\\.png$")
      continue()
    endif()
    set(width ${CMAKE_MATCH_1})
    set(height ${CMAKE_MATCH_2})
    if(CMAKE_MATCH_3)
      math(EXPR width "${width} * 2")
      math(EXPR height "${height} * 2")
    endif()
    get_filename_component(icon_path "${icon}" ABSOLUTE BASE_DIR "${zembu_bundle_config_dir}")
    file(READ "${icon_path}" header HEX OFFSET 16 LIMIT 8)
    string(SUBSTRING "${header}" 0 8 w_hex)
    string(SUBSTRING "${header}" 8 8 h_hex)
    math(EXPR png_width "0x${w_hex}")
    math(EXPR png_height "0x${h_hex}")
    if(NOT png_width EQUAL width OR NOT png_height EQUAL height)
      message(FATAL_ERROR "${icon_path}: ${png_width}x${png_height} pixels, "
                          "expected ${width}x${height} from its name")
    endif()
    set(size "${width}x${height}")
    if(size IN_LIST zembu_bundle_sizes)
      message(FATAL_ERROR "${ZEMBU_CONFIG}: two icons of ${size}")
    endif()
    list(APPEND zembu_bundle_sizes "${size}")
    install(FILES "${icon_path}" DESTINATION "share/icons/hicolor/${size}/apps"
            RENAME "${zembu_bundle_identifier}.png" COMPONENT bundle)
  endforeach()
endif()
if(NOT zembu_bundle_sizes)
  message(FATAL_ERROR "${ZEMBU_CONFIG}: no PNG icon for the bundle")
endif()

# Last, the bundle record of what was installed.
zembu_bundle_end(COMPONENT bundle IDENTIFIER "${zembu_bundle_identifier}"
                 VERSION "${zembu_bundle_version}")
