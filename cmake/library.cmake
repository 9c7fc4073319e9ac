# The core as a library for other C++ programs: the public header
# include/kelvane/kelvane.h, installed with the static library and a package
# configuration, so that find_package(kelvane) gives kelvane::kelvane.
include(CMakePackageConfigHelpers)

if(KELVANE_SANITIZE)
  # A program linked with the sanitized library needs their runtimes.
  target_link_options(kelvane_library INTERFACE -fsanitize=address,undefined)
endif()

# The library and the layers below it, each its own static library; the
# program's front end (cli/) is not among them.
set(kelvane_installed_layers kelvane_library kelvane_core kelvane_output kelvane_decode kelvane_container
    kelvane_platform)
set(kelvane_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvane)
install(TARGETS ${kelvane_installed_layers} EXPORT kelvane_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kelvane/kelvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvane)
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
