#pragma once
// The program's entry: the usage text, the single-file run or the batch run,
// and the final report. Returns the process exit code: 0 after the success
// report or the usage text, 1 after any failure.
namespace kelvane {

int kelvane_main(int argc, const char* const* argv);

}  // namespace kelvane
