# Configures SOURCE_DIR into a fresh BINARY_DIR with GoogleTest hidden, checks
# that the configure step says tests are off and sets up no tests, builds the
# kelvane target alone and runs the program.
foreach(var SOURCE_DIR BINARY_DIR GENERATOR CXX_COMPILER VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Release)
endif()

file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE configure_result OUTPUT_VARIABLE configure_out ERROR_VARIABLE configure_err)
if(NOT configure_result EQUAL 0)
  message(FATAL_ERROR "configure failed (${configure_result}):\n${configure_out}\n${configure_err}")
endif()
string(FIND "${configure_out}" "GoogleTest not found: tests are off" said_off)
if(said_off EQUAL -1)
  message(FATAL_ERROR "configure did not say that tests are off:\n${configure_out}")
endif()
if(EXISTS ${BINARY_DIR}/tests OR EXISTS ${BINARY_DIR}/CTestTestfile.cmake)
  message(FATAL_ERROR "tests were set up without GoogleTest")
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
message(STATUS "kelvane built and ran without GoogleTest")
