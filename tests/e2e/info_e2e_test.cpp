// "--info": one line of JSON per input with what the file's directories or
// heaps say, nothing decoded or written, exit code 1 when any input fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/json_line.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/run_program.h"

#ifndef _WIN32

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::run_kelvane;
using fields = std::map<std::string, test::json_value>;

// info_lines uses this list for both the number of fields, eleven, and their order, so a new field
// of the JSON line has to be entered here at its place.
const std::vector<std::string> field_order = {"path", "format", "status", "model", "width", "height",
                                              "data_offset", "kind", "bits_per_sample", "cfa", "cfa_recorded"};

// The lines of out, each parsed; every line must be one object of exactly
// the documented fields, in their order.
std::vector<fields> info_lines(const std::string& out) {
  std::vector<fields> lines;
  // The step to the next line is taken inside the body. The checks in this function are EXPECT_
  // ones because gtest's ASSERT_ macros cannot be used in a function that returns a value, so the
  // loop must also get through bad output.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a line without its end";
    const std::string line = out.substr(at, end - at);
    // Without a final newline, end is npos and substr has already taken the rest of the text;
    // moving to out.size() ends the loop, where end + 1 would wrap to 0 and start over.
    at = end == std::string::npos ? out.size() : end + 1;
    fields f;
    std::string error;
    EXPECT_TRUE(test::parse_json_line(line, &f, &error)) << error << ": " << line;
    // The right number of fields, together with each expected name being found below, rules out
    // unknown extra fields.
    EXPECT_EQ(f.size(), field_order.size()) << line;
    std::size_t last = 0;
    for (const std::string& name : field_order) {
      // The quotes and the colon are part of the search, so "cfa" does not match inside
      // "cfa_recorded". The parsed map is sorted by name, which is why the order is checked on the
      // raw line.
      const std::size_t where = line.find("\"" + name + "\":");
      EXPECT_NE(where, std::string::npos) << name;
      EXPECT_GE(where, last) << name << " out of order";
      last = where;
    }
    lines.push_back(f);
  }
  return lines;
}

// What the test expects of one line; "null" for a field that is null.
struct expected_info {
  std::string name;  // the file in the folder
  std::string format;
  int status;
  // Numbers and booleans are kept as text, to be compared with json_value::text. An empty
  // data_offset means that the test has no number of its own to expect.
  std::string model, width, height, data_offset, kind, bits, cfa, cfa_recorded;
};

void expect_line(const fields& f, const expected_info& e, const std::string& folder) {
  SCOPED_TRACE(e.name);
  // An absent field becomes "(missing)", which fails the comparison with a readable message
  // instead of dereferencing end().
  const auto value = [&](const char* name) {
    const auto it = f.find(name);
    return it == f.end() ? std::string("(missing)") : it->second.text;
  };
  // Looks at the kind of the value and not its text, so a JSON string "null" does not pass for a
  // real null.
  const auto is_null = [&](const char* name) {
    const auto it = f.find(name);
    return it != f.end() && it->second.kind == test::json_value::type::null;
  };
  EXPECT_EQ(value("path"), folder + "/" + e.name);
  EXPECT_EQ(value("format"), e.format);
  EXPECT_EQ(value("status"), std::to_string(e.status));
  // The pointers refer to members of e, which outlives this array.
  const std::pair<const char*, const std::string*> rest[] = {
      {"model", &e.model}, {"width", &e.width}, {"height", &e.height}, {"data_offset", &e.data_offset},
      {"kind", &e.kind},   {"bits_per_sample", &e.bits}, {"cfa", &e.cfa}, {"cfa_recorded", &e.cfa_recorded}};
  for (const auto& [name, want] : rest) {
    if (*want == "null")
      EXPECT_TRUE(is_null(name)) << name;
    else
      EXPECT_EQ(value(name), *want) << name;
  }
}

// Builds a PEF of 24 x 10 equal samples. The same codes make both the table and the stream, and
// the table is written in the plan's own byte order, so the parts of the file agree. The offset of
// the raw data goes out through data_offset.
std::vector<std::uint8_t> compressed_pef(unsigned bits, std::uint32_t* data_offset) {
  test::pef_huffman_plan plan;
  plan.width = 24;
  plan.height = 10;
  plan.bits = static_cast<std::uint16_t>(bits);
  const std::vector<std::uint16_t> samples(24 * 10, 1000);
  const pef_codes codes = test::camera_pef_codes(bits);
  plan.table = test::pef_code_table_bytes(codes, plan.big_endian);
  plan.stream = test::encode_pef_huffman(samples, 24, 10, codes);
  const test::pef_huffman_file f = test::build_pef_huffman(plan);
  *data_offset = f.data_offset;
  return f.bytes;
}

// Builds a CRW of 64 x 24 samples of value 500. low_bits decides the depth that "--info" is
// expected to report: 10 bits without them, 12 with them.
std::vector<std::uint8_t> crw(bool low_bits, std::uint32_t* raw_offset) {
  test::crw_file_plan plan;
  plan.width = 64;
  plan.height = 24;
  plan.low_bits = low_bits;
  plan.samples.assign(64 * 24, 500);
  test::crw_file f = test::build_crw_file(plan);
  *raw_offset = static_cast<std::uint32_t>(f.raw_offset);
  return f.bytes;
}

TEST(info_e2e, every_format_its_record_and_nothing_written) {
  test::temp_dir dir;
  // Paths are compared as text, so the folder is resolved first; a symbolic link in the temporary
  // path would otherwise make the expected names differ.
  const std::string cwd = fs::canonical(dir.path()).string();
  // The letters that begin the file names put them in the order of the expected list, since the
  // lines of a folder run are compared with that list by index.
  const test::nef_file packed = test::build_small_nef(1);
  test::write_file(cwd + "/a_packed.NEF", packed.bytes);
  test::write_file(cwd + "/b_sample.NEF", test::read_file(std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF"));
  test::write_file(cwd + "/c_d70.nef", test::read_file(test::shared_sample("Nikon.nef").string()));
  // 8 x 6 samples of 12 bits packed together take 48 * 3 / 2 = 72 bytes.
  const std::vector<std::uint8_t> pef = test::build_pef(true, 8, 6, std::vector<std::uint8_t>(72, 0x21));
  test::write_file(cwd + "/d_packed.PEF", pef);
  std::uint32_t pef12_offset = 0, pef14_offset = 0, crw10_offset = 0, crw12_offset = 0;
  test::write_file(cwd + "/e_12.PEF", compressed_pef(12, &pef12_offset));
  test::write_file(cwd + "/f_14.pef", compressed_pef(14, &pef14_offset));
  test::write_file(cwd + "/g_10.CRW", crw(false, &crw10_offset));
  test::write_file(cwd + "/h_12.crw", crw(true, &crw12_offset));
  // A compression the program refuses: the line still carries model, size and offset from the
  // directory, with status 208 and null for kind and bits.
  test::nef_layout preview;
  preview.compression = 6;
  preview.data = std::vector<std::uint8_t>(64, 0x55);
  const test::nef_file refused = test::build_nef(preview);
  test::write_file(cwd + "/i_refused.NEF", refused.bytes);
  std::vector<std::uint8_t> cut = packed.bytes;
  // Twenty bytes end inside the directory, so nothing but path, format and status can be reported.
  cut.resize(20);
  test::write_file(cwd + "/j_cut.NEF", cut);
  test::write_file(cwd + "/k_words.NEF", [] {
    test::nef_layout words;
    words.bits_per_sample = 14;
    words.data = std::vector<std::uint8_t>(16 * 8 * 2, 3);
    return test::build_nef(words).bytes;
  }());
  // A file of another kind: the folder run has to leave it out, or the number of lines would not
  // match.
  test::write_file(cwd + "/notes.txt", {'x'});
  const std::vector<std::string> before = test::folder_names(cwd);

  const std::string hex_off = std::to_string(packed.data_offset);
  const std::vector<expected_info> expected = {
      {"a_packed.NEF", "NEF", 0, "NIKON D70", "16", "8", hex_off, "nef_packed_12", "12", "RGGB", "false"},
      {"b_sample.NEF", "NEF", 0, "NIKON D70", "320", "240", "8576", "nef_compressed", "12", "RGGB", "false"},
      // A real D70 file records BGGR; its data was cut away, which only a
      // conversion finds.
      {"c_d70.nef", "NEF", 0, "NIKON D70", "3040", "2014", "", "nef_compressed", "12", "BGGR", "true"},
      {"d_packed.PEF", "PEF", 0, "PENTAX *ist DS", "8", "6", "", "pef_packed", "12", "RGGB", "false"},
      {"e_12.PEF", "PEF", 0, "PENTAX K10D", "24", "10", std::to_string(pef12_offset), "pef_huffman", "12", "RGGB",
       "false"},
      {"f_14.pef", "PEF", 0, "PENTAX K10D", "24", "10", std::to_string(pef14_offset), "pef_huffman", "14", "RGGB",
       "false"},
      {"g_10.CRW", "CRW", 0, "Canon EOS 300D DIGITAL", "64", "24", std::to_string(crw10_offset), "crw_compressed", "10", "RGGB", "false"},
      {"h_12.crw", "CRW", 0, "Canon EOS 300D DIGITAL", "64", "24", std::to_string(crw12_offset), "crw_compressed", "12", "RGGB", "false"},
      {"i_refused.NEF", "NEF", 208, "NIKON D70", "16", "8", std::to_string(refused.data_offset), "null", "null", "RGGB",
       "false"},
      {"j_cut.NEF", "NEF", 104, "null", "null", "null", "null", "null", "null", "null", "null"},
      {"k_words.NEF", "NEF", 0, "NIKON D70", "16", "8", "", "nef_words", "14", "RGGB", "false"},
  };
  // Both ways of naming the inputs must give the same lines, full paths included, although the
  // second passes bare file names.
  for (const bool folder_run : {true, false}) {
    SCOPED_TRACE(folder_run ? "-dir" : "inputs");
    // Options that would matter to a conversion are given on purpose; the folder listing at the
    // end of the pass shows that neither a TIFF nor "out" came of them.
    std::vector<std::string> args = {"--info", "-a", "-gain", "2", "-o", "out/"};
    if (folder_run) {
      args.push_back("-dir");
      args.push_back(cwd);
    } else {
      for (const expected_info& e : expected) args.push_back(e.name);
    }
    const test::program_result r = run_kelvane(args, cwd);
    // Two of the eleven inputs fail, which sets the exit code but does not stop the lines for the
    // inputs after them.
    EXPECT_EQ(r.exit_code, 1) << r;
    const std::vector<fields> lines = info_lines(r.out);
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Works on a copy, so an offset filled in from this run does not become the expectation of
      // the next.
      expected_info e = expected[i];
      // Offsets the builders do not report: whatever the line says, as a number.
      if (e.data_offset.empty()) e.data_offset = lines[i].at("data_offset").text;
      expect_line(lines[i], e, cwd);
    }
    EXPECT_EQ(r.err, "kelvane: " + cwd + "/i_refused.NEF: the raw data is of a kind this program does not read\n" +
                         "kelvane: " + cwd + "/j_cut.NEF: a directory entry is cut short\n");
    EXPECT_EQ(test::folder_names(cwd), before);  // nothing written
  }
}

TEST(info_e2e, exit_code_and_the_inputs_that_cannot_be_read) {
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  test::write_file(cwd + "/a.NEF", test::build_small_nef(1).bytes);
  test::program_result r = run_kelvane({"--info", "a.NEF"}, cwd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(info_lines(r.out).size(), 1u);

  r = run_kelvane({"--info", "a.NEF", "gone.PEF"}, cwd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kelvane: " + cwd + "/gone.PEF: the input cannot be opened, or is not a file: No such file or directory\n");
  const std::vector<fields> lines = info_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  // The file does not exist, so "PEF" can come only from its name; the other details are null.
  expect_line(lines[1], {"gone.PEF", "PEF", 1, "null", "null", "null", "null", "null", "null", "null", "null"}, cwd);

  // A name no reader takes: its number, and no format.
  r = run_kelvane({"--info", "photo.jpg"}, cwd);
  // "photo.jpg" is not in the folder either, yet the status is the one for its name and not the 1
  // of an input that cannot be opened.
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(info_lines(r.out).size(), 1u);
  EXPECT_EQ(info_lines(r.out)[0].at("status").text, "16777201");
  EXPECT_EQ(info_lines(r.out)[0].at("format").kind, test::json_value::type::null);

  // Paths of any bytes read back as the same text, or U+FFFD for bytes that
  // are not UTF-8.
  const std::string odd = "q\"uo\\te\ttab\x01\xff.NEF";
  test::write_file(cwd + "/" + odd, test::build_small_nef(2).bytes);
  r = run_kelvane({"--info", odd}, cwd);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(info_lines(r.out).size(), 1u);
  // The quote, backslash, tab and \x01 come back unchanged after parsing; the single byte \xff
  // comes back as the three bytes EF BF BD, which are U+FFFD in UTF-8.
  EXPECT_EQ(info_lines(r.out)[0].at("path").text, cwd + "/q\"uo\\te\ttab\x01\xef\xbf\xbd.NEF");
  EXPECT_EQ(test::folder_names(cwd), (std::vector<std::string>{"a.NEF", odd}));
}

}  // namespace
}  // namespace kelvane

#endif
