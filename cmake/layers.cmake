# The program is built in layers, each a static library of its own folder,
# linked only to the layers below it:
#
#   platform ← container ← decode ─┐
#                        ↖ tiff_out ┴← core ← api ← cli (the program)
#
# The writer (tiff_out) and the decoders stand side by side: neither
# includes the other, and the core joins them. Every layer's sources are named in its folder's CMakeLists.txt;
# cmake/check_layers.cmake refuses an include of a higher layer, at configure
# time and as a test.

# Warnings for the project's own code; errors too with KELVANE_WERROR.
add_library(kelvane_warnings INTERFACE)
if(MSVC)
  target_compile_options(kelvane_warnings INTERFACE /W4 $<$<BOOL:${KELVANE_WERROR}>:/WX>)
else()
  target_compile_options(kelvane_warnings INTERFACE -Wall -Wextra -Wshadow -Wmissing-declarations
                                                    $<$<BOOL:${KELVANE_WERROR}>:-Werror>)
endif()

# kelvane_layer(<target> SOURCES <file>... [DEPENDS <layer>...])
# A layer of the current folder: position-independent (a Python module or a
# shared library can link it), C++20, the project's warnings, and the
# project's root as its include root inside the tree.
function(kelvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
  add_library(${name} STATIC ${arg_SOURCES})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS} PRIVATE $<BUILD_INTERFACE:kelvane_warnings>)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY kelvane_layer_targets ${name})
endfunction()

# The layers in order, for options that every one of them takes (the fuzz
# build's instrumentation).
function(kelvane_layer_targets out)
  get_property(targets GLOBAL PROPERTY kelvane_layer_targets)
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
