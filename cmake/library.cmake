# The core as a library for other C++ programs: the public header
# include/kelvane/kelvane.h, installed with the static library and a package
# configuration, so that find_package(kelvane) gives kelvane::kelvane.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kelvane_public_header ${PROJECT_SOURCE_DIR}/include/kelvane/kelvane.h)
target_sources(kelvane_core PRIVATE ${kelvane_public_header})
# Inside the tree every header is at hand; installed, only the public one.
set_property(TARGET kelvane_core PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(kelvane_core PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(kelvane_core PROPERTIES EXPORT_NAME kelvane)
if(KELVANE_SANITIZE)
  # A program linked with the sanitized core needs their runtimes.
  target_link_options(kelvane_core INTERFACE -fsanitize=address,undefined)
endif()
# The decoder runs threads: a program linked with the installed library
# asks for them too.
target_link_libraries(kelvane_core INTERFACE $<INSTALL_INTERFACE:Threads::Threads>)

set(kelvane_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvane)
install(TARGETS kelvane_core EXPORT kelvane_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${kelvane_public_header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvane)
install(EXPORT kelvane_targets NAMESPACE kelvane:: FILE kelvaneTargets.cmake DESTINATION ${kelvane_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvaneConfig.cmake INSTALL_DESTINATION ${kelvane_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvaneConfig.cmake ${PROJECT_BINARY_DIR}/kelvaneConfigVersion.cmake
        DESTINATION ${kelvane_package_dir})

# The library's own test: installed into a fresh prefix, the example in
# examples/plane_stats is configured and built against it as a project of
# its own, and run (tests/e2e/library_install_e2e_test.cpp).
if(TARGET kelvane_tests AND NOT CMAKE_CROSSCOMPILING)
  target_compile_definitions(kelvane_tests PRIVATE
    KELVANE_CMAKE_COMMAND="${CMAKE_COMMAND}"
    KELVANE_BUILD_DIR="${PROJECT_BINARY_DIR}"
    KELVANE_CMAKE_GENERATOR="${CMAKE_GENERATOR}"
    KELVANE_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    KELVANE_BUILD_TYPE="${CMAKE_BUILD_TYPE}")
endif()
