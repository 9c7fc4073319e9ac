# Refuses an include of a higher layer: each folder may include its own
# headers and those of the layers below it (cmake/layers.cmake), nothing else
# of the project's. Run as a script: cmake -DSOURCE_DIR=<root> -P check_layers.cmake
# (a test), or included by the project's CMakeLists.txt at configure time.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
if(NOT DEFINED SOURCE_DIR)
  set(SOURCE_DIR ${PROJECT_SOURCE_DIR})
endif()

set(kelvane_allowed_platform platform)
set(kelvane_allowed_container container platform)
set(kelvane_allowed_decode decode container platform)
set(kelvane_allowed_tiff_out tiff_out container platform)
set(kelvane_allowed_core core tiff_out decode container platform)
set(kelvane_allowed_api kelvane core tiff_out decode container platform)
set(kelvane_allowed_cli cli kelvane core tiff_out decode container platform)
# The Python module is a user of the public header only.
set(kelvane_allowed_python/src kelvane)
# The public header stands alone: only the standard library.
set(kelvane_allowed_include/kelvane "")

set(kelvane_layer_faults "")
foreach(layer platform container decode tiff_out core api cli python/src include/kelvane)
  file(GLOB layer_files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS layer_files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" folder "${line}")
      # Only the project's own folders are layers; <sys/...> and the like
      # are the host's.
      if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} AND NOT folder STREQUAL "kelvane")
        continue()
      endif()
      if(NOT folder IN_LIST kelvane_allowed_${layer})
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        string(APPEND kelvane_layer_faults "\n  ${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NOT kelvane_layer_faults STREQUAL "")
  message(FATAL_ERROR "a layer includes a layer above it (cmake/layers.cmake):${kelvane_layer_faults}")
endif()
