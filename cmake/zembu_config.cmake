# Stops the build when one of the values would end the raw string literal R"zembu(...)zembu"
# that a generated source puts it in: "WHAT holds a forbidden sequence".
function(zembu_check_raw_strings what)
  foreach(value IN LISTS ARGN)
    if(value MATCHES "\\)zembu\"")
      message(FATAL_ERROR "${what} holds a forbidden sequence")
    endif()
  endforeach()
endfunction()

# Reads an application configuration file at build time and writes the C++ source that
# holds its record (see src/config/config.h). Nothing is read at run time.
#
#   zembu_generate_config(CONFIG <file.json> OUTPUT <file.cpp>)
#
# The configuration must embed nothing, set no content-security policy and grant no
# permission: the build stops otherwise.
function(zembu_generate_config)
  cmake_parse_arguments(C "" "CONFIG;OUTPUT" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${C_CONFIG}")
  file(READ "${C_CONFIG}" json)

  foreach(key name version identifier)
    string(JSON value ERROR_VARIABLE error GET "${json}" ${key})
    if(error OR value STREQUAL "")
      message(FATAL_ERROR "${C_CONFIG}: \"${key}\" must be a text: ${error}")
    endif()
    set(${key} "${value}")
  endforeach()
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+")
    message(FATAL_ERROR "${C_CONFIG}: \"version\" must be a semantic version")
  endif()

  string(JSON count ERROR_VARIABLE error LENGTH "${json}" icons)
  if(error)
    message(FATAL_ERROR "${C_CONFIG}: \"icons\" must be a list: ${error}")
  endif()
  set(icons "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON icon GET "${json}" icons ${i})
      string(APPEND icons "R\"zembu(${icon})zembu\", ")
    endforeach()
  endif()

  foreach(key embedded permissions)
    string(JSON n ERROR_VARIABLE error LENGTH "${json}" ${key})
    if(error OR NOT n EQUAL 0)
      message(FATAL_ERROR "${C_CONFIG}: \"${key}\" must be an empty list")
    endif()
  endforeach()
  string(JSON csp_type ERROR_VARIABLE error TYPE "${json}" csp)
  if(error OR NOT csp_type STREQUAL "NULL")
    message(FATAL_ERROR "${C_CONFIG}: \"csp\" must be null")
  endif()

  string(JSON updater ERROR_VARIABLE error GET "${json}" updater)
  if(error)
    set(updater "{}")
  endif()
  zembu_check_raw_strings("${C_CONFIG}: the updater block" "${updater}")

  file(CONFIGURE OUTPUT "${C_OUTPUT}" CONTENT [==[
// Generated at build time from @C_CONFIG@. Do not edit.
#include "config/config.h"

namespace zembu::config {

Config build() {
  return Config{
      R"zembu(@name@)zembu",
      R"zembu(@version@)zembu",
      R"zembu(@identifier@)zembu",
      {@icons@},
      R"zembu(@updater@)zembu",
  };
}

}  // namespace zembu::config
]==] @ONLY)
endfunction()
