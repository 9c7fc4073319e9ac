#pragma once
// Whether output files can be read back with libtiff in this build: yes on
// Linux when libtiff was found, never in the Windows cross build. A test that
// needs it starts with
//   if (!libtiff_available) GTEST_SKIP() << "built without libtiff";
namespace kelvane::test {

#ifdef KELVANE_HAVE_LIBTIFF
inline constexpr bool libtiff_available = true;
#else
inline constexpr bool libtiff_available = false;
#endif

}  // namespace kelvane::test
