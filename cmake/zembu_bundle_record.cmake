# The bundle record, zembu-bundle.json, that `cmake --install` writes at the bundle's root:
# the identifier, the version and every path the installation put below the prefix (see
# src/update/install/bundle.h). An update replaces only a folder whose record names our
# identifier and lists all it holds, so the installation also refuses a prefix that holds
# anything else: `--prefix ~/.local` would make all of ~/.local the bundle.
#
#   zembu_bundle_begin(COMPONENT <c> IDENTIFIER <id> [EXCLUDE_FROM_ALL])
#       the first install rule of a bundle component: refuses a prefix that holds anything
#       but a bundle of <id>, and empties one that is such a bundle (it is replaced)
#   zembu_bundle_end(COMPONENT <c> IDENTIFIER <id> VERSION <v> [EXCLUDE_FROM_ALL])
#       the last one: writes the record of what this installation put in the prefix
set(ZEMBU_BUNDLE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/zembu_bundle_install.cmake")

function(zembu_bundle_rule step)
  cmake_parse_arguments(B "EXCLUDE_FROM_ALL" "COMPONENT;IDENTIFIER;VERSION" "" ${ARGN})
  set(exclude "")
  if(B_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(CODE "set(zembu_bundle_step ${step})
set(zembu_bundle_identifier \"${B_IDENTIFIER}\")
set(zembu_bundle_version \"${B_VERSION}\")
include(\"${ZEMBU_BUNDLE_SCRIPT}\")"
          COMPONENT ${B_COMPONENT} ${exclude})
endfunction()

function(zembu_bundle_begin)
  zembu_bundle_rule(check ${ARGN})
endfunction()

function(zembu_bundle_end)
  zembu_bundle_rule(record ${ARGN})
endfunction()
