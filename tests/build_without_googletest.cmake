# A test build of SOURCE_DIR with GoogleTest or libtiff hidden fails to
# configure; a build of the program only (KELVANE_BUILD_TESTS=OFF) with both
# hidden says that tests are off and sets up no tests, builds the kelvane
# target alone and runs the program. Trees go into BINARY_DIR.
foreach(var SOURCE_DIR BINARY_DIR GENERATOR CXX_COMPILER VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Release)
endif()

file(REMOVE_RECURSE ${BINARY_DIR})

# Configures a fresh tree in BINARY_DIR/<name> with the given options; sets
# <name>_result, <name>_out (both streams).
function(configure_tree name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}/${name} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${name}_result ${result} PARENT_SCOPE)
  set(${name}_out "${out}" PARENT_SCOPE)
endfunction()

# A test build refuses to go on without what its tests need, and says how
# to build the program alone.
foreach(missing GTest TIFF)
  configure_tree(without_${missing} -DCMAKE_DISABLE_FIND_PACKAGE_${missing}=ON)
  if(without_${missing}_result EQUAL 0)
    message(FATAL_ERROR "a test build configured without ${missing}:\n${without_${missing}_out}")
  endif()
  string(FIND "${without_${missing}_out}" "-DKELVANE_BUILD_TESTS=OFF" says_how)
  if(says_how EQUAL -1)
    message(FATAL_ERROR "configure without ${missing} did not say how to build the program only:\n"
                        "${without_${missing}_out}")
  endif()
endforeach()
string(FIND "${without_GTest_out}" "GoogleTest not found" named)
string(FIND "${without_TIFF_out}" "libtiff not found" named_tiff)
if(named EQUAL -1 OR named_tiff EQUAL -1)
  message(FATAL_ERROR "configure did not name what is missing:\n${without_GTest_out}\n${without_TIFF_out}")
endif()

# The program alone, with neither of them.
configure_tree(program -DKELVANE_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON)
if(NOT program_result EQUAL 0)
  message(FATAL_ERROR "configure failed (${program_result}):\n${program_out}")
endif()
string(FIND "${program_out}" "Tests are off" said_off)
if(said_off EQUAL -1)
  message(FATAL_ERROR "configure did not say that tests are off:\n${program_out}")
endif()
set(BINARY_DIR ${BINARY_DIR}/program)
if(EXISTS ${BINARY_DIR}/tests OR EXISTS ${BINARY_DIR}/CTestTestfile.cmake)
  message(FATAL_ERROR "tests were set up in a build without tests")
endif()

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target kelvane --parallel ${cores}
  RESULT_VARIABLE build_result OUTPUT_VARIABLE build_out ERROR_VARIABLE build_out)
if(NOT build_result EQUAL 0)
  message(FATAL_ERROR "building kelvane failed (${build_result}):\n${build_out}")
endif()

set(program ${BINARY_DIR}/kelvane)
foreach(argument --version -h)
  execute_process(COMMAND ${program} ${argument} RESULT_VARIABLE run_result OUTPUT_VARIABLE run_out)
  if(NOT run_result EQUAL 0)
    message(FATAL_ERROR "kelvane ${argument} exited with ${run_result}")
  endif()
  string(FIND "${run_out}" "KELVANE version ${VERSION}\n" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "kelvane ${argument} printed:\n${run_out}")
  endif()
endforeach()

# A real conversion with the program built this way.
set(work ${BINARY_DIR}/run)
file(MAKE_DIRECTORY ${work})
file(COPY_FILE ${SOURCE_DIR}/examples/DSC_0001.NEF ${work}/DSC_0001.NEF)
execute_process(COMMAND ${program} -gr DSC_0001.NEF WORKING_DIRECTORY ${work}
  RESULT_VARIABLE run_result OUTPUT_VARIABLE run_out)
string(FIND "${run_out}" "complete.\n" at)
if(NOT run_result EQUAL 0 OR at EQUAL -1 OR NOT EXISTS ${work}/DSC_0001.NEF.TIF)
  message(FATAL_ERROR "converting the sample failed (${run_result}):\n${run_out}")
endif()
message(STATUS "kelvane built and ran without GoogleTest and libtiff")
