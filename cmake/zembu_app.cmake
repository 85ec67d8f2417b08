# zembu_app(<name> [ORIGIN <url>] [CONFIG <file.json>] [OPEN_COMMAND <path>] [PKEXEC <path>]
#           [SOURCES <file.cpp>...])
#
# Builds the program <name> at the top of the build folder: src/shell/main.cpp, the build
# settings (src/settings.cpp, compiled with this executable's values) and the application
# configuration read from CONFIG, on top of zembu_native. Values left out take the build
# settings ZEMBU_WEB_ORIGIN, ZEMBU_CONFIG, ZEMBU_OPEN_COMMAND and ZEMBU_PKEXEC. Test builds use
# this to make variants with another origin, configuration, open command or pkexec. SOURCES
# adds sources of the variant's own (the start-up benchmark's marks); the program links them
# with the chosen toolkit's GTK and WebKit headers at hand (WebKit as "toolkit/webkit.h").
include(zembu_config)

function(zembu_app name)
  cmake_parse_arguments(A "" "ORIGIN;CONFIG;OPEN_COMMAND;PKEXEC" "SOURCES" ${ARGN})
  if(NOT DEFINED A_ORIGIN)
    set(A_ORIGIN "${ZEMBU_WEB_ORIGIN}")
  endif()
  if(NOT A_CONFIG)
    set(A_CONFIG "${ZEMBU_CONFIG}")
  endif()
  if(NOT A_OPEN_COMMAND)
    set(A_OPEN_COMMAND "${ZEMBU_OPEN_COMMAND}")
  endif()
  if(NOT A_PKEXEC)
    set(A_PKEXEC "${ZEMBU_PKEXEC}")
  endif()

  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}_config.cpp")
  zembu_generate_config(CONFIG "${A_CONFIG}" OUTPUT "${generated}")

  # The values go into a header of this program's own as raw string literals: a compile
  # definition could not carry every URL (a fragment's "#", quotes).
  zembu_check_raw_strings("zembu_app(${name}): a setting" "${A_ORIGIN}" "${A_OPEN_COMMAND}"
    "${A_PKEXEC}")
  set(settings_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_settings")
  file(CONFIGURE OUTPUT "${settings_dir}/zembu_setting_values.h" CONTENT [==[
// Generated at build time by zembu_app(@name@). Do not edit.
#define ZEMBU_SETTING_WEB_ORIGIN R"zembu(@A_ORIGIN@)zembu"
#define ZEMBU_SETTING_OPEN_COMMAND R"zembu(@A_OPEN_COMMAND@)zembu"
#define ZEMBU_SETTING_PKEXEC R"zembu(@A_PKEXEC@)zembu"
]==] @ONLY)

  add_executable(${name}
    ${PROJECT_SOURCE_DIR}/src/shell/main.cpp
    ${PROJECT_SOURCE_DIR}/src/settings.cpp
    "${generated}"
    ${A_SOURCES})
  if(A_SOURCES)
    target_link_libraries(${name} PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
    target_include_directories(${name} PRIVATE
      ${PROJECT_SOURCE_DIR}/src/platform/${ZEMBU_TOOLKIT_RESOLVED}/include)
  endif()
  target_include_directories(${name} PRIVATE "${settings_dir}")

  # The updater's public key must be a minisign public key: checked before the app links.
  set(checked "${CMAKE_CURRENT_BINARY_DIR}/${name}_config.checked")
  add_custom_command(OUTPUT "${checked}"
    COMMAND zembu-config-check "${A_CONFIG}"
    COMMAND ${CMAKE_COMMAND} -E touch "${checked}"
    DEPENDS zembu-config-check "${A_CONFIG}"
    COMMENT "Checking the updater key of ${A_CONFIG}"
    VERBATIM)
  add_custom_target(${name}_config_check DEPENDS "${checked}")
  add_dependencies(${name} ${name}_config_check)
  target_link_libraries(${name} PRIVATE zembu_native)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
