/*
 * Loads a TIFF into memory one scanline at a time, accepting only 16-bit, one-sample,
 * black-is-zero images.
 */
#include "tests/support/tiff_readback.h"

#ifdef KELVANE_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace kelvane::test {

#ifdef KELVANE_HAVE_LIBTIFF
bool read_gray16_tiff(const std::string& path, gray16_image* image) {
  // This setting is global to libtiff and stays in force after the return.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, spp = 1, photometric = 0;
  bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // The tag may be absent, in which case libtiff supplies its default of 1.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  ok = ok && bits == 16 && spp == 1 && photometric == PHOTOMETRIC_MINISBLACK;
  if (ok) {
    // A rejected format leaves image untouched; a failed scanline leaves it partly filled.
    image->width = w;
    image->height = h;
    image->pixels.assign(std::size_t{w} * h, 0);
    for (std::uint32_t y = 0; y < h && ok; ++y)
      ok = TIFFReadScanline(tif, image->pixels.data() + std::size_t{y} * w, y) == 1;
  }
  TIFFClose(tif);
  return ok;
}
#else
bool read_gray16_tiff(const std::string&, gray16_image*) { return false; }
#endif

}  // namespace kelvane::test
