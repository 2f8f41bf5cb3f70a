# One case of the configure step's check of the catalogue against the collector folders:
# cmake -DCASE=<case> -DCHECK=<SagrinCatalog.cmake> -DWORK=<scratch folder> -P catalog_folders.cmake
# Builds a small source tree for the case, runs the check on it and compares what it says.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/catalog ${WORK}/src/collectors/contract)
set(rows "")
foreach(name disk cron)
  file(WRITE ${WORK}/src/collectors/${name}/CMakeLists.txt "")
  string(APPEND rows "    CatalogEntry{\"${name}\", \"${name}\", \"about ${name}\"},\n")
endforeach()

if(CASE STREQUAL "matching")
  set(expected_result 0)
  set(expected_text "collectors: disk;cron")
elseif(CASE STREQUAL "folder_without_row")
  file(WRITE ${WORK}/src/collectors/extra/CMakeLists.txt "")
  set(expected_result 1)
  set(expected_text "collector folder src/collectors/extra/ has no row")
elseif(CASE STREQUAL "row_without_folder")
  string(APPEND rows "    CatalogEntry{\"gone\", \"gone\", \"about gone\"},\n")
  set(expected_result 1)
  set(expected_text "collector gone has a row in src/catalog/catalog.hpp but no folder")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
file(WRITE ${WORK}/src/catalog/catalog.hpp "${rows}")

execute_process(COMMAND ${CMAKE_COMMAND} -DSAGRIN_ROOT=${WORK} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(NOT result EQUAL expected_result)
  message(FATAL_ERROR "expected status ${expected_result}, got ${result}: ${said}")
endif()
string(FIND "${said}" "${expected_text}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${expected_text}\" in: ${said}")
endif()
