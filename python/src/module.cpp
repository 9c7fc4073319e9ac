// kelvane._kelvane: the library (kelvane/kelvane.h) for Python. Every decode
// and every write runs with the GIL released; arrays are made before the
// decode and handed out only when it succeeded. Failures are raised as
// kelvane.KelvaneError (kelvane/_errors.py) with the program's number.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kelvane/kelvane.h"

namespace py = pybind11;
namespace kv = kelvane::api;

namespace {

// The last format is returned after the switch, so the function has a result on every path; a
// value outside the listed ones would read "crw" too.
const char* format_name(kv::file_format f) {
  switch (f) {
    case kv::file_format::nef: return "nef";
    case kv::file_format::pef: return "pef";
    case kv::file_format::crw: break;
  }
  return "crw";
}

// Takes a name all in lower or all in upper case; a mixed one such as "Nef" raises ValueError.
kv::file_format format_from_name(const std::string& name) {
  if (name == "nef" || name == "NEF") return kv::file_format::nef;
  if (name == "pef" || name == "PEF") return kv::file_format::pef;
  if (name == "crw" || name == "CRW") return kv::file_format::crw;
  throw py::value_error("format must be \"nef\", \"pef\" or \"crw\", not \"" + name + "\"");
}

// The text of File.layout. As in format_name, the last kind is returned after the switch.
const char* layout_name(kv::layout_kind k) {
  switch (k) {
    case kv::layout_kind::none: return "none";
    case kv::layout_kind::nef_packed_12: return "nef_packed_12";
    case kv::layout_kind::nef_words: return "nef_words";
    case kv::layout_kind::nef_compressed: return "nef_compressed";
    case kv::layout_kind::pef_packed: return "pef_packed";
    case kv::layout_kind::pef_huffman: return "pef_huffman";
    case kv::layout_kind::crw_compressed: break;
  }
  return "crw_compressed";
}

// Python sees this word in two places: as the last argument of the exception raise_status builds,
// and as the third item of convert_path's tuple.
const char* stage_name(kv::status_stage s) {
  switch (s) {
    case kv::status_stage::done: return "done";
    case kv::status_stage::name: return "name";
    case kv::status_stage::path: return "path";
    case kv::status_stage::open: return "open";
    case kv::status_stage::walk: return "walk";
    case kv::status_stage::size: return "size";
    case kv::status_stage::layout: return "layout";
    case kv::status_stage::too_large: return "too_large";
    case kv::status_stage::decode: return "decode";
    case kv::status_stage::stopped: return "stopped";
    case kv::status_stage::write: break;
  }
  return "write";
}

// The names the program's options give the planes, and the whole mosaic.
kv::plane plane_from_name(const std::string& name) {
  // Matched exactly, in lower case, unlike the format names: "GB" raises ValueError.
  if (name == "gb") return kv::plane::gb;
  if (name == "r" || name == "odd") return kv::plane::r;
  if (name == "b") return kv::plane::b;
  if (name == "gr" || name == "483") return kv::plane::gr;
  if (name == "a" || name == "all" || name == "mosaic") return kv::plane::whole_mosaic;
  throw py::value_error("plane must be one of \"gb\", \"r\", \"b\", \"gr\" (or \"odd\", \"483\"), or \"a\" for the "
                        "whole mosaic, not \"" +
                        name + "\"");
}

// What convert() asks of the writer; the output name lives in output.
kv::tiff_options tiff_options_of(const std::string& plane, double gain, const std::optional<std::string>& output,
                                 bool crw, unsigned threads) {
  kv::tiff_options options;
  // An unknown plane raises here, before the callers release the GIL or do any work on a file.
  options.which = plane_from_name(plane);
  options.gain = gain;
  // Borrowed, not copied: output must outlive the options. In both callers it is their own
  // parameter, which lasts until the write has returned. Null stands for no name given.
  options.output_name = output ? output->c_str() : nullptr;
  options.crw_images = crw;
  options.threads = threads;
  return options;
}

// Raises the status as kelvane.KelvaneError (its open-failure kind for an
// input that cannot be opened).
[[noreturn]] void raise_status(const kv::status& s, const std::string& path) {
  // Needs the GIL, so callers come here after the block that released it has ended.
  const py::module_ errors = py::module_::import("kelvane._errors");
  // Failures in these three stages come before there is a file to read; the later stages raise the
  // plain KelvaneError.
  const bool unopened = s.stage == kv::status_stage::open || s.stage == kv::status_stage::name ||
                        s.stage == kv::status_stage::path;
  const py::object type = errors.attr(unopened ? "KelvaneOpenError" : "KelvaneError");
  // The exception class takes the text, number, path, format and stage in this order. An empty
  // path becomes None.
  const py::object error = type(kv::status_text(s), s.number, path.empty() ? py::object(py::none()) : py::str(path),
                                format_name(s.format), stage_name(s.stage));
  // The error must be set first: error_already_set picks up the interpreter's current error when
  // it is constructed.
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// Bytes a file borrows: the buffer export, held until the file's last copy
// goes, released with the GIL held.
struct held_buffer {
  // Its destructor gives the export back to Python. Until then the exporter keeps the memory in
  // place; a bytearray, for one, refuses to be resized.
  py::buffer_info info;
};

// The last copy may go on a thread that does not hold the GIL, and releasing a buffer is a call
// into Python, so the deleter takes the GIL itself. Taking it where it is already held does no
// harm.
std::shared_ptr<const void> hold(py::buffer_info info) {
  return std::shared_ptr<held_buffer>(new held_buffer{std::move(info)}, [](held_buffer* h) {
    py::gil_scoped_acquire gil;
    delete h;
  });
}

// An opened file as Python's File. Its methods are const and let go of the GIL while they decode
// or write, so several Python threads may be inside one object at once; a method that changed
// file_ would need a lock of its own.
class file {
 public:
  explicit file(kv::raw_file f) : file_(std::move(f)) {}

  const kv::raw_record& record() const { return file_.record; }
  std::optional<std::string> path() const {
    if (file_.path.empty()) return std::nullopt;
    return file_.path;
  }

  py::array_t<std::uint16_t> plane(const std::string& name, unsigned threads) const {
    return decode(plane_from_name(name), threads);
  }
  py::array_t<std::uint16_t> mosaic(unsigned threads) const { return decode(kv::plane::whole_mosaic, threads); }

  // Decodes into an array the caller owns. It must fit as it is: a converted copy would be filled
  // in its place and the caller's array left untouched. The checks therefore all come before the
  // decode, while the GIL is held.
  void plane_into(const py::object& out, const std::string& name, unsigned threads) const {
    const kv::plane which = plane_from_name(name);
    const kv::sample_area area = kv::output_area(file_.record, which);
    if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy.ndarray");
    // A second reference to the same array, which also keeps its memory alive while the GIL is
    // released.
    py::array a = py::reinterpret_borrow<py::array>(out);
    if (!a.dtype().is(py::dtype::of<std::uint16_t>()))
      throw py::type_error("out must have dtype uint16 in the machine's byte order, not " +
                           std::string(py::str(a.dtype())));
    // The decoder gets a pointer and a sample count but no stride, so rows must follow one another
    // without gaps; a view such as big[:, ::2] is refused.
    if ((a.flags() & py::array::c_style) == 0) throw py::type_error("out must be C-contiguous");
    if (!a.writeable()) throw py::type_error("out must be writeable");
    // ndim is tested first because shape(1) throws an index error of its own on an array with
    // fewer dimensions.
    if (a.ndim() != 2 || a.shape(0) != static_cast<py::ssize_t>(area.height) ||
        a.shape(1) != static_cast<py::ssize_t>(area.width))
      throw py::value_error("out must have shape (" + std::to_string(area.height) + ", " +
                            std::to_string(area.width) + ")");
    std::uint16_t* samples = static_cast<std::uint16_t*>(a.mutable_data());
    kv::status s;
    {
      py::gil_scoped_release unlocked;
      s = kv::decode_into(file_, which, samples, area.samples(), threads);
    }
    // Raised after the block above, with the GIL held again. Samples already written to out are
    // not put back.
    if (!s.ok()) raise_status(s, file_.path);
  }

  // Writes the program's TIFF; the output's path (none for a CRW file that
  // is only measured).
  std::optional<std::string> convert(const std::string& plane, double gain, const std::optional<std::string>& output, bool crw,
                      unsigned threads) const {
    // Made while the GIL is held; the unlocked block below then works on C++ values and touches no
    // Python object.
    const kv::tiff_options options = tiff_options_of(plane, gain, output, crw, threads);
    kv::status s;
    std::string written;
    {
      py::gil_scoped_release unlocked;
      s = kv::write_tiff(file_, options, &written);
    }
    if (!s.ok()) raise_status(s, file_.path);
    // The writer leaves written empty when it names no output, and Python gets None for it.
    if (written.empty()) return std::nullopt;
    return written;
  }

 private:
  // Serves both plane() and mosaic(). The new array is not cleared, so its contents mean nothing
  // until decode_into succeeds; on failure raise_status throws and the array is dropped with them.
  py::array_t<std::uint16_t> decode(kv::plane which, unsigned threads) const {
    const kv::sample_area area = kv::output_area(file_.record, which);
    py::array_t<std::uint16_t> out({static_cast<py::ssize_t>(area.height), static_cast<py::ssize_t>(area.width)});
    // Fetched before the GIL is released, since asking an array for its data goes through the
    // Python object.
    std::uint16_t* samples = out.mutable_data();
    kv::status s;
    {
      py::gil_scoped_release unlocked;
      s = kv::decode_into(file_, which, samples, area.samples(), threads);
    }
    if (!s.ok()) raise_status(s, file_.path);
    return out;
  }

  kv::raw_file file_;
};

// path is a C++ copy of the Python string, so its characters can be read with the GIL released.
file open_path(const std::string& path) {
  kv::raw_file f;
  kv::status s;
  {
    py::gil_scoped_release unlocked;
    s = kv::open_path(path.c_str(), &f);
  }
  if (!s.ok()) raise_status(s, path);
  return file(std::move(f));
}

// Opens bytes already in memory without copying them here: the file reads the caller's buffer, and
// owner keeps that buffer exported for as long as it is needed.
file open_bytes(const py::buffer& data, const std::string& format, const std::optional<std::string>& name) {
  py::buffer_info info = data.request();
  // Items must be single bytes that lie next to each other: memoryview(b)[::2] has stride 2 and is
  // refused, as is an array of 16-bit items.
  if (info.ndim != 1 || info.itemsize != 1 || (info.ndim == 1 && info.strides[0] != 1))
    throw py::type_error("the bytes must be a contiguous buffer of bytes (bytes, bytearray, memoryview)");
  // Pointer and size are read out before info is moved into owner below, after which info no
  // longer describes the buffer.
  const void* bytes = info.ptr;
  const std::size_t size = static_cast<std::size_t>(info.size);
  // Checked before hold() takes the buffer: if the name is unknown, info releases the export as
  // the exception leaves, with the GIL still held.
  const kv::file_format f = format_from_name(format);
  std::shared_ptr<const void> owner = hold(std::move(info));
  kv::raw_file opened;
  kv::status s;
  {
    py::gil_scoped_release unlocked;
    s = kv::open_bytes(bytes, size, f, &opened, std::move(owner), name ? name->c_str() : nullptr);
  }
  // Without a name the path passed is empty, which raise_status turns into None.
  if (!s.ok()) raise_status(s, name ? *name : std::string());
  return file(std::move(opened));
}

// Opens and converts path as one run of the program converts it: the
// program's number (0: converted), its stage and its text. Never raises for
// the file's own failures.
py::tuple convert_path(const std::string& path, const std::string& plane, double gain,
                       const std::optional<std::string>& output, bool crw, unsigned threads) {
  // Arguments are still checked: an unknown plane raises ValueError, as it is a mistake of the
  // call and not a failure of the file.
  const kv::tiff_options options = tiff_options_of(plane, gain, output, crw, threads);
  kv::status s;
  std::string written;
  {
    py::gil_scoped_release unlocked;
    // Declared after unlocked, so it is destroyed before the GIL is taken back, and closing the
    // input does not hold up other Python threads.
    kv::raw_file f;
    s = kv::open_path(path.c_str(), &f);
    // s keeps the status of the step that failed, so a failed open is reported with its own number
    // and stage and no write is tried.
    if (s.ok()) s = kv::write_tiff(f, options, &written);
  }
  py::object out = written.empty() ? py::object(py::none()) : py::object(py::str(written));
  return py::make_tuple(s.number, out, stage_name(s.stage), kv::status_text(s), format_name(s.format));
}

}  // namespace

PYBIND11_MODULE(_kelvane, m) {
  m.doc() = "KELVANE's decoders for camera raw files (Nikon NEF, Pentax PEF, Canon CRW)";
  m.attr("__version__") = KELVANE_VERSION_STRING;
  m.attr("status_bad_extension") = kv::status_bad_extension;
  m.attr("status_path_too_long") = kv::status_path_too_long;

  // No constructor is bound: Python gets a File from open_path or open_bytes, so each one it holds
  // has been opened successfully.
  py::class_<file>(m, "File")
      .def_property_readonly("path", &file::path)
      .def_property_readonly("format", [](const file& f) { return format_name(f.record().format); })
      .def_property_readonly("model", [](const file& f) { return f.record().model; })
      .def_property_readonly("width", [](const file& f) { return f.record().width; })
      .def_property_readonly("height", [](const file& f) { return f.record().height; })
      .def_property_readonly("data_offset", [](const file& f) { return f.record().data_offset; })
      .def_property_readonly("layout", [](const file& f) { return layout_name(f.record().layout); })
      .def_property_readonly("bits_per_sample", [](const file& f) { return f.record().bits_per_sample; })
      .def_property_readonly("white_level", [](const file& f) { return f.record().white_level; })
      .def_property_readonly("cfa_recorded", [](const file& f) { return f.record().cfa_recorded; })
      .def_property_readonly("raw_pattern",
                             [](const file& f) {
                               // A new array at each access, indexed row first, so raw_pattern[0,
                               // 1] is cfa[0][1]. Writing to it does not change the file's record.
                               py::array_t<std::uint8_t> p({2, 2});
                               auto v = p.mutable_unchecked<2>();
                               for (int y = 0; y < 2; ++y)
                                 for (int x = 0; x < 2; ++x) v(y, x) = static_cast<std::uint8_t>(f.record().cfa[y][x]);
                               return p;
                             })
      .def("plane_shape",
           [](const file& f, const std::string& name) {
             // The same area plane_into checks against, height first as numpy orders it:
             // numpy.empty(f.plane_shape("r"), "uint16") is a fitting out for plane "r".
             const kv::sample_area a = kv::output_area(f.record(), plane_from_name(name));
             return py::make_tuple(a.height, a.width);
           })
      .def("plane", &file::plane, py::arg("name") = "gr", py::arg("threads") = 0u)
      .def("mosaic", &file::mosaic, py::arg("threads") = 0u)
      .def("plane_into", &file::plane_into, py::arg("out"), py::arg("name") = "gr", py::arg("threads") = 0u)
      .def("convert", &file::convert, py::arg("plane") = "gb", py::arg("gain") = 1.0,
           py::arg("output") = py::none(), py::arg("crw") = false, py::arg("threads") = 0u);

  m.def("open_path", &open_path, py::arg("path"));
  m.def("open_bytes", &open_bytes, py::arg("data"), py::arg("format"), py::arg("name") = py::none());
  // The defaults repeat those of File.convert, where the plane is "gb"; File.plane and plane_into
  // default to "gr". Keep the two convert lists alike, so that both ways of converting give the
  // same output.
  m.def("convert_path", &convert_path, py::arg("path"), py::arg("plane") = "gb", py::arg("gain") = 1.0,
        py::arg("output") = py::none(), py::arg("crw") = false, py::arg("threads") = 0u);
}
