# Reads the collector names from the catalogue and checks them against the collector folders.
#
# sagrin_read_catalog(<variable> [ROOT <source tree>])
# The collector names of <root>/src/catalog/catalog.hpp, in the collector order (lines opening
# with `CatalogEntry{"`). Each row must have its folder src/collectors/<name>/ with a
# CMakeLists.txt, and each folder there but the shared contract/ its row, or it stops with a
# message naming the collector. In a project, a change to the catalogue or a new folder
# configures the build again.
#
# Run as a script (cmake -DSAGRIN_ROOT=<tree> -P SagrinCatalog.cmake) it checks that tree and
# prints the names, which is how the tests try it on trees of their own.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(sagrin_read_catalog variable)
  cmake_parse_arguments(A "" "ROOT" "" ${ARGN})
  if(NOT A_ROOT)
    set(A_ROOT ${PROJECT_SOURCE_DIR})
  endif()
  set(catalog ${A_ROOT}/src/catalog/catalog.hpp)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY ${A_ROOT} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${catalog})
  endif()
  file(STRINGS ${catalog} rows REGEX "^ *CatalogEntry\\{\"")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "CatalogEntry\\{\"([a-z0-9_]+)\"" found "${row}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no collector found in ${catalog}")
  endif()
  foreach(name IN LISTS names)
    if(NOT EXISTS ${A_ROOT}/src/collectors/${name}/CMakeLists.txt)
      message(FATAL_ERROR "collector ${name} has a row in src/catalog/catalog.hpp but no folder "
        "src/collectors/${name}/ with a CMakeLists.txt")
    endif()
  endforeach()
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB folders LIST_DIRECTORIES true ${A_ROOT}/src/collectors/*)
  else()
    file(GLOB folders LIST_DIRECTORIES true CONFIGURE_DEPENDS ${A_ROOT}/src/collectors/*)
  endif()
  foreach(folder IN LISTS folders)
    get_filename_component(name ${folder} NAME)
    if(IS_DIRECTORY ${folder} AND NOT name STREQUAL "contract" AND NOT name IN_LIST names)
      message(FATAL_ERROR "collector folder src/collectors/${name}/ has no row in src/catalog/catalog.hpp")
    endif()
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sagrin_read_catalog(names ROOT ${SAGRIN_ROOT})
  message(STATUS "collectors: ${names}")
endif()
