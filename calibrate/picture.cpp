/*
 * Turns a picture file into an 8-bit grey matrix, choosing the decoder by the leading bytes.
 * pictureReadGrey opens the file and looks at its head: a PNG is decoded from the descriptor
 * through stdio, while the other kinds are first read whole into memory. JPEG then goes to
 * libjpeg, whose errors come back by a long jump, and BMP and TIFF go to OpenCV. Failures are
 * returned as phrases that read on from a file name.
 */
#include "calibrate/picture.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "formats/file.h"
#include "formats/png.h"

namespace {

const unsigned char PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
const unsigned char JPEG_MAGIC[3] = {0xff, 0xd8, 0xff};

int startsWith(const std::vector<unsigned char> &b, const unsigned char *magic, size_t n) {
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

int isTiff(const std::vector<unsigned char> &b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

// Reads from the descriptor's current position up to the size found at opening. An interrupted
// read is repeated; a file that has since become shorter ends the loop early, and the buffer is
// cut to what arrived.
Status readAll(int fd, unsigned long long size, std::vector<unsigned char> *bytes) {
  if (size > PICTURE_MAX_BYTES) return statusFail("is larger than %llu bytes", PICTURE_MAX_BYTES);
  bytes->resize((size_t)size);
  size_t at = 0;
  while (at < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + at, bytes->size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return statusFail("cannot be read (%s)", std::strerror(errno));
    if (n == 0) break;
    at += (size_t)n;
  }
  bytes->resize(at);
  return statusOk();
}

// libjpeg's errors and warnings end the decoding here, never on the terminal: a warning
// (corrupt data, a premature end) is a photograph we will not trust either.
struct JpegErrors {
  // Must stay the first member: libjpeg hands back a pointer to pub, and jpegFail casts it to the
  // whole struct.
  jpeg_error_mgr pub;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// cinfo is still intact, and readJpeg reports it from there.
void jpegFail(j_common_ptr cinfo) {
  JpegErrors *e = (JpegErrors *)cinfo->err;
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->back, 1);
}

// Warnings that mean the picture's data is not all there or not as written; others (an
// unusual but readable header) pass. Trace messages (level above 0) are ignored.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC ||
      code == JWRN_EXTRANEOUS_DATA)
    jpegFail(cinfo);
}

void jpegQuiet(j_common_ptr) {}

Status readJpeg(const std::vector<unsigned char> &bytes, cv::Mat *grey) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jpegFail;
  errors.pub.emit_message = jpegMessage;
  errors.pub.output_message = jpegQuiet;
  errors.message[0] = '\0';
  // Set before the jump target so that it survives the jump.
  cv::Mat *volatile out = grey;
  // Returns 0 when set and 1 when jpegFail jumps back. It has to precede the libjpeg calls below,
  // as any of them may jump; rows already decoded are then dropped.
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&cinfo);
    *out = cv::Mat();
    if (errors.pub.msg_code == JWRN_JPEG_EOF) return statusFail("is truncated (its JPEG data ends early)");
    return statusFail("is a damaged JPEG (%s)", errors.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), (unsigned long)bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // Checked from the header alone, before the matrix is allocated. The cast keeps the product from
  // wrapping in 32 bits; 16384 x 16384 is exactly the limit and passes.
  if ((long long)cinfo.image_width * cinfo.image_height > PICTURE_MAX_PIXELS) {
    jpeg_destroy_decompress(&cinfo);
    return statusFail("is larger than %lld pixels", PICTURE_MAX_PIXELS);
  }
  // libjpeg's own conversion to grey: the luma that JPEG stores.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  out->create((int)cinfo.output_height, (int)cinfo.output_width, CV_8UC1);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each row is decoded straight into the matrix; jpeg_read_scanlines advances output_scanline,
    // which ends the loop.
    JSAMPROW row = out->ptr<unsigned char>((int)cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return statusOk();
}

Status readPng(int fd, cv::Mat *grey) {
  FILE *f = fdopen(fd, "rb");
  if (!f) return statusFail("cannot be read (%s)", std::strerror(errno));
  PngPicture p;
  char why[256];
  const int ok = pngRead(f, &p, why, sizeof why);
  // Closes fd too, because f took it over.
  std::fclose(f);
  if (!ok) return statusFail("is not a PNG picture that can be read (%s)", why);
  // The matrix header only borrows p.rgb, so the pixels must outlive the conversion; if OpenCV
  // throws, they are released before the exception goes on.
  try {
    cv::cvtColor(cv::Mat(p.height, p.width, CV_8UC3, p.rgb), *grey, cv::COLOR_RGB2GRAY);
  } catch (...) {
    pngRelease(&p);
    throw;
  }
  pngRelease(&p);
  return statusOk();
}

Status decodeByOpenCv(const std::vector<unsigned char> &bytes, cv::Mat *grey) {
  // Unchanged keeps the file's own depth and channels, so a 16-bit picture reaches the refusal
  // below instead of being silently reduced to 8 bits.
  cv::Mat img = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  if (img.empty()) return statusFail("cannot be read as a picture (damaged or truncated)");
  if (img.depth() != CV_8U) return statusFail("is not an 8-bit picture");
  if (img.channels() == 1)
    *grey = img;
  else if (img.channels() == 3)
    cv::cvtColor(img, *grey, cv::COLOR_BGR2GRAY);
  else if (img.channels() == 4)
    cv::cvtColor(img, *grey, cv::COLOR_BGRA2GRAY);
  else
    return statusFail("has an unusual number of channels");
  return statusOk();
}

}  // namespace

Status pictureReadGrey(const std::string &path, cv::Mat *grey) {
  *grey = cv::Mat();
  int notRegular;
  unsigned long long size = 0;
  const int fd = fileOpenRegularFd(path.c_str(), &size, &notRegular);
  if (fd < 0) {
    if (notRegular) return statusFail("is not a regular file (a FIFO, a device or a folder)");
    return statusFail("cannot be opened (%s)", std::strerror(errno));
  }
  std::vector<unsigned char> head(sizeof PNG_MAGIC);
  // pread leaves the file position at 0, so whichever reader follows starts at the first byte. A
  // failed or short read only shortens head, which then matches no PNG.
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  head.resize(got > 0 ? (size_t)got : 0);
  if (startsWith(head, PNG_MAGIC, sizeof PNG_MAGIC)) return readPng(fd, grey);
  std::vector<unsigned char> bytes;
  Status s = readAll(fd, size, &bytes);
  close(fd);
  if (!s.ok) return s;
  if (bytes.empty()) return statusFail("is empty");
  if (startsWith(bytes, JPEG_MAGIC, sizeof JPEG_MAGIC)) return readJpeg(bytes, grey);
  if ((bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') || isTiff(bytes)) return decodeByOpenCv(bytes, grey);
  return statusFail("cannot be read as a picture: it is not PNG, JPEG, BMP or TIFF");
}
