# zembu_app(<name> [ORIGIN <url>] [CONFIG <file.json>] [OPEN_COMMAND <path>])
#
# Builds the program <name> at the top of the build folder: src/main.cpp, the build
# settings (src/settings.cpp, compiled with this executable's values) and the application
# configuration read from CONFIG, on top of zembu_native. Values left out take the build
# settings ZEMBU_WEB_ORIGIN, ZEMBU_CONFIG and ZEMBU_OPEN_COMMAND. Test builds use this to
# make variants with another origin, configuration or open command.
include(zembu_config)

function(zembu_app name)
  cmake_parse_arguments(A "" "ORIGIN;CONFIG;OPEN_COMMAND" "" ${ARGN})
  if(NOT DEFINED A_ORIGIN)
    set(A_ORIGIN "${ZEMBU_WEB_ORIGIN}")
  endif()
  if(NOT A_CONFIG)
    set(A_CONFIG "${ZEMBU_CONFIG}")
  endif()
  if(NOT A_OPEN_COMMAND)
    set(A_OPEN_COMMAND "${ZEMBU_OPEN_COMMAND}")
  endif()

  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}_config.cpp")
  zembu_generate_config(CONFIG "${A_CONFIG}" OUTPUT "${generated}")

  # The values go into a header of this program's own as raw string literals: a compile
  # definition could not carry every URL (a fragment's "#", quotes).
  foreach(value "${A_ORIGIN}" "${A_OPEN_COMMAND}")
    if(value MATCHES "\\)zembu\"")
      message(FATAL_ERROR "zembu_app(${name}): a setting holds a forbidden sequence")
    endif()
  endforeach()
  set(settings_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_settings")
  file(CONFIGURE OUTPUT "${settings_dir}/zembu_setting_values.h" CONTENT [==[
// Generated at build time by zembu_app(@name@). Do not edit.
#define ZEMBU_SETTING_WEB_ORIGIN R"zembu(@A_ORIGIN@)zembu"
#define ZEMBU_SETTING_OPEN_COMMAND R"zembu(@A_OPEN_COMMAND@)zembu"
]==] @ONLY)

  add_executable(${name}
    ${PROJECT_SOURCE_DIR}/src/main.cpp
    ${PROJECT_SOURCE_DIR}/src/settings.cpp
    "${generated}")
  target_include_directories(${name} PRIVATE "${settings_dir}")
  target_link_libraries(${name} PRIVATE zembu_native)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
