// img: images, the BMP reader with its guards, the writer, differences.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "scanner/img.h"
#include "reconstruct/tests/testkit.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// This is the answer both for a file too short to hold the 54 header bytes and for one whose
// header is complete but has the wrong depth or an offset below 54.
const char *const NOT_BMP24 = "imgReadBMP: Not a bitmap 24 bits file.\n";
const char *const NOT_BMP = "imgReadBMP: Not a BMP file (it does not start with \"BM\").\n";

// The first number is the data offset plus the padded row length times the height, so a 4 x 2
// picture at offset 54 ends at 54 + 2 * 12 = 78. The parameters are 64 bits wide because one case
// below expects 30000000054.
std::string truncatedAt(unsigned long long rowsEnd, unsigned long long fileEnd) {
  return "imgReadBMP: Truncated file: the rows end at byte " + std::to_string(rowsEnd) +
         ", the file at byte " + std::to_string(fileEnd) + ".\n";
}

// The pixel bytes of the fixtures: byte i is (37 i + 11) % 256 (make_fixtures.py).
Bytes patternPixels(int width, int height) {
  // The rows are packed with no padding, which is how expectPixels indexes them. Since 37 is odd,
  // 256 bytes in a row all differ (11, 48, 85, ...), so a shifted or swapped byte shows up.
  Bytes px((size_t)width * height * 3);
  for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)((37 * i + 11) % 256);
  return px;
}

// Every channel of img equals the stored byte / 255, red from the third byte of a pixel.
void expectPixels(const Bytes &px, const Image *img) {
  // A failed ASSERT leaves this helper but not the test that called it, so what a caller does with
  // img afterwards must bear a null.
  ASSERT_NE(nullptr, img);
  for (int y = 0; y < img->height; y++)
    for (int x = 0; x < img->width; x++)
      for (int c = 0; c < 3; c++) {
        // This is the index of the pixel's first value in both arrays. The file holds blue first,
        // so channel 0 (red) is compared with byte at + 2 and channel 2 (blue) with byte at.
        size_t at = ((size_t)y * img->width + x) * 3;
        EXPECT_EQ((float)px[at + 2 - c] / 255.0f, img->rgb[at + c])
            << "pixel (" << x << ", " << y << ") channel " << c;
      }
}

// Reads bytes from a file in a fresh folder; captures the error stream into *err.
Image *readBytes(const Bytes &bytes, std::string *err) {
  TempDir dir;
  std::string path = dir / "in.bmp";
  writeFile(path, bytes);
  // Capturing starts after the file is written, so err holds what the reading printed and can be
  // compared whole, also with "" for a good file.
  CaptureStderr();
  Image *img = imgReadBMP(path.c_str());
  *err = GetCapturedStderr();
  // The image, or null for a refused file, passes to the caller, who must destroy it.
  return img;
}

// The committed fixtures use this record too, with the file's name as the case name.
struct PaddingCase {
  const char *name;
  int width, height;
};

// Each picture has at least two rows because wrong padding first shows in the second one: at width
// 1, a reader that did not skip the padding byte would take it as the blue of row 1.
TEST(ImgReadBMP, RowPaddingIsSkippedForWidthsOneThreeAndFour) {
  // Row lengths 4 (1 byte skipped), 12 (3 skipped), 12 (none skipped).
  const PaddingCase cases[] = {{"width 1", 1, 3}, {"width 3", 3, 2}, {"width 4", 4, 2}};
  for (const PaddingCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes px = patternPixels(c.width, c.height);
    std::string err;
    Image *img = readBytes(bmpBytes(c.width, c.height, px), &err);
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(c.width, img->width);
    EXPECT_EQ(c.height, img->height);
    expectPixels(px, img);
    EXPECT_EQ("", err);
    imgDestroy(img);
  }
}

TEST(ImgReadBMP, StoredBlueGreenRedBecomeRedGreenBlueOver255) {
  std::string err;
  Image *img = readBytes(bmpBytes(1, 1, Bytes{0, 128, 255}), &err);
  ASSERT_NE(nullptr, img);
  EXPECT_EQ(1.0f, img->rgb[0]);
  // The expected value is divided in double and then rounded to float, while expectPixels divides
  // in float. Both give the same float, as a double has more than twice the bits of a float.
  EXPECT_EQ((float)(128 / 255.0), img->rgb[1]);
  EXPECT_EQ(0.0f, img->rgb[2]);
  imgDestroy(img);
}

// Rows keep the order of the file, so in a bottom-up file row 0 of the image is the bottom of the
// picture. Code that reports rows from the top has to turn them round.
TEST(ImgReadBMP, FirstRowOfTheFileIsRowZero) {
  // Bottom-up file: row 0 red, row 1 blue.
  std::string err;
  Image *img = readBytes(bmpBytes(1, 2, Bytes{0, 0, 255, 255, 0, 0}), &err);
  ASSERT_NE(nullptr, img);
  EXPECT_EQ(1.0f, img->rgb[0]);  // row 0 red
  // Row 1 starts at value 3 of this one-pixel-wide image, and its blue is value 3 + 2 = 5.
  EXPECT_EQ(1.0f, img->rgb[5]);  // row 1 blue
  imgDestroy(img);
}

TEST(ImgReadBMP, RowsStartAtTheDataOffsetField) {
  // Fault 1: a larger information header (ImageMagick's 124 bytes, rows at 138) and an
  // offset with a gap of junk before the rows are both read from the offset.
  BmpLayout v5;
  // The data offset stays at its default, a negative number, and the rows then follow the headers
  // at 14 + 124 = 138.
  v5.infoHeaderSize = 124;
  BmpLayout gap;
  // The header keeps its usual 40 bytes and ends at 54, which leaves 16 bytes of gap before the
  // rows.
  gap.dataOffset = 70;
  for (const BmpLayout &layout : {v5, gap}) {
    SCOPED_TRACE(layout.dataOffset);
    Bytes bytes = bmpBytes(3, 2, patternPixels(3, 2), layout);
    // The junk starts at 54 in both layouts, so in the larger header it also covers everything
    // after the first 40 bytes, which the reader must ignore. None of the 18 pattern bytes is
    // 0xEE, so reading rows from 54 would fail the comparison.
    for (size_t i = 54; i < (size_t)(layout.dataOffset < 0 ? 138 : 70); i++) bytes[i] = 0xEE;
    std::string err;
    Image *img = readBytes(bytes, &err);
    expectPixels(patternPixels(3, 2), img);
    EXPECT_EQ("", err);
    imgDestroy(img);
  }
}

TEST(ImgReadBMP, ImageMagickFileReadsLikeItsSource) {
  // A committed rewrite by ImageMagick (124-byte header, offset 138) and, when ImageMagick
  // is installed, a fresh one made now from a file written here.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {std::string(SCANNER_FIXTURES) + "/plain_5x3.bmp",
       std::string(SCANNER_FIXTURES) + "/magick_5x3.bmp"}};
  TempDir dir;
  // Without the program the test still compares the committed pair, so it passes on machines that
  // lack ImageMagick.
  if (access("/usr/bin/convert", X_OK) == 0) {
    Bytes px((size_t)7 * 5 * 3);
    // 251 is prime and there are 105 bytes, so no two of them are equal. Width 7 also gives
    // 21-byte rows that need 3 bytes of padding.
    for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)(i * 53 % 251);
    writeFile(dir / "src.bmp", bmpBytes(7, 5, px));
    // TrueColor asks for 24-bit pixels. A picture of 35 colours could otherwise be written with a
    // palette, which the reader refuses. The quotes keep a folder name with spaces in one piece
    // for the shell.
    std::string cmd = "/usr/bin/convert '" + (dir / "src.bmp") + "' -type TrueColor '" +
                      (dir / "magick.bmp") + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    pairs.push_back({dir / "src.bmp", dir / "magick.bmp"});
  }
  for (auto &p : pairs) {
    SCOPED_TRACE(p.second);
    Bytes magick = readFile(p.second);
    ASSERT_GE(magick.size(), 54u);
    // The offset field is little-endian, and 138 fits in its low bytes. This check and the next
    // prove that the file really has the large header; with a 40-byte one the comparison below
    // would pass without testing the offset.
    EXPECT_EQ(138, magick[10] | magick[11] << 8);
    EXPECT_EQ(124, magick[14]);
    Image *want = imgReadBMP(p.first.c_str());
    Image *got = imgReadBMP(p.second.c_str());
    ASSERT_NE(nullptr, want);
    ASSERT_NE(nullptr, got);
    ASSERT_EQ(want->width, got->width);
    ASSERT_EQ(want->height, got->height);
    // The sizes were asserted equal just before, so one length is right for both buffers.
    EXPECT_EQ(0, memcmp(want->rgb, got->rgb, sizeof(float) * 3 * want->width * want->height));
    imgDestroy(want);
    imgDestroy(got);
  }
}

// The message is the whole expected error output, so a second line or a different wording fails
// the case.
struct RejectCase {
  const char *name;
  Bytes bytes;
  std::string message;
};

// Overwrites n bytes at position at with the low bytes of v, lowest first: 4000 becomes A0 0F 00
// 00. The bytes come in by value, so the caller's copy stays intact and calls can be nested to
// change two fields. The range from at to at + n must lie inside b. The positions used below are 0
// for the signature, 10 for the data offset, 18 for the width and 22 for the height.
Bytes withField(Bytes b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; i++) b[at + i] = (unsigned char)(v >> (8 * i));
  return b;
}

TEST(ImgReadBMP, BadFilesGiveNullAndOneMessage) {
  // This valid file has 54 + 2 * 12 = 78 bytes, and most cases below spoil just one field of it.
  const Bytes ok = bmpBytes(4, 2, patternPixels(4, 2));
  BmpLayout bits32, bits8, topDown, rle;
  bits32.bitsPerPixel = 32;
  bits8.bitsPerPixel = 8;
  topDown.heightSign = -1;
  rle.compression = 1;
  Bytes truncated(ok.begin(), ok.end() - 1);
  // One byte less than the 54 that the two headers take.
  Bytes shortHeader(ok.begin(), ok.begin() + 53);
  // Several cases break more than one rule, so their messages also fix the order of the checks.
  // The empty file has no "BM" either, yet it is reported as not 24 bits, so the length is tested
  // before the signature. The picture of 2147483647 x 2147483647 is also longer than its file, yet
  // it is reported as too large, not as truncated. In the truncated cases the first number moves
  // with the changed field: 4000 + 24 = 4024, 58 + 24 = 82, and with three rows 54 + 36 = 90.
  const RejectCase cases[] = {
      {"empty file", Bytes(), NOT_BMP24},
      // A photograph that does not start with "BM" is not a BMP, whatever follows.
      {"signature XY", withField(ok, 0, 'X' | 'Y' << 8, 2), NOT_BMP},
      {"signature BA (an OS/2 array)", withField(ok, 0, 'B' | 'A' << 8, 2), NOT_BMP},
      {"signature bm", withField(ok, 0, 'b' | 'm' << 8, 2), NOT_BMP},
      {"ends inside the header", shortHeader, NOT_BMP24},
      {"32 bits", bmpBytes(2, 2, patternPixels(2, 2), bits32), NOT_BMP24},
      {"8 bits", bmpBytes(4, 2, patternPixels(4, 2), bits8), NOT_BMP24},
      {"offset below 54", withField(ok, 10, 40, 4), NOT_BMP24},
      // The rows of 12 bytes (4 pixels and no padding) must end within the 78 bytes.
      {"offset beyond the file", withField(ok, 10, 4000, 4), truncatedAt(4024, 78)},
      {"last row cut short", truncated, truncatedAt(78, 77)},
      {"offset leaves too few bytes", withField(ok, 10, 58, 4), truncatedAt(82, 78)},
      {"rows beyond the file", withField(ok, 22, 3, 4), truncatedAt(90, 78)},
      {"far too large for the file", withField(withField(ok, 18, 100000, 4), 22, 100000, 4),
       truncatedAt(54 + 300000ull * 100000, 78)},
      {"width 0", withField(ok, 18, 0, 4), "imgReadBMP: Unsupported width 0 (must be positive).\n"},
      {"negative width", withField(ok, 18, (uint32_t)-4, 4),
       "imgReadBMP: Unsupported width -4 (must be positive).\n"},
      {"negative height", bmpBytes(3, 2, patternPixels(3, 2), topDown),
       "imgReadBMP: Top-down bitmaps (negative height) are not supported.\n"},
      {"compressed", bmpBytes(4, 2, patternPixels(4, 2), rle),
       "imgReadBMP: Compressed bitmaps are not supported (compression 1).\n"},
      {"pixel array overflows", withField(withField(ok, 18, 0x7fffffff, 4), 22, 0x7fffffff, 4),
       "imgReadBMP: Image too large (2147483647 x 2147483647).\n"},
  };
  for (const RejectCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    Image *img = readBytes(c.bytes, &err);
    EXPECT_EQ(nullptr, img);
    EXPECT_EQ(c.message, err);
    // This frees the image if a case is wrongly accepted; for the expected null it does nothing.
    imgDestroy(img);
  }
}

// Silence is part of the contract here: null without a message means that the file could not be
// opened, and reporting it is left to the caller.
TEST(ImgReadBMP, MissingFileGivesNullWithoutMessage) {
  TempDir dir;
  CaptureStderr();
  EXPECT_EQ(nullptr, imgReadBMP((dir / "absent.bmp").c_str()));
  EXPECT_EQ("", GetCapturedStderr());
}

// Only regular files are opened, and opening never waits: a FIFO without a writer would
// block for ever (the alarm ends a regression within seconds).
// A FIFO without a writer is refused at once, without a message (the caller names it).
TEST(ImgReadBMP, RefusesAFifoWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
  CaptureStderr();
  alarm(10);
  EXPECT_EQ(nullptr, imgReadBMP((dir / "fifo").c_str()));
  // Cancels the alarm, which would otherwise end the whole test process during some later test.
  alarm(0);
  EXPECT_EQ("", GetCapturedStderr());
}

// Height 0 is accepted although width 0 is refused, so a caller that gets a non-null image may
// still have no pixels to read.
TEST(ImgReadBMP, ZeroHeightGivesAnEmptyImage) {
  std::string err;
  Image *img = readBytes(bmpBytes(5, 0, Bytes()), &err);
  ASSERT_NE(nullptr, img);
  EXPECT_EQ(5, img->width);
  EXPECT_EQ(0, img->height);
  EXPECT_EQ("", err);
  imgDestroy(img);
}

// A stream that claims more bytes than it delivers: the header checks pass and the rows
// come back short, which only get24bits can see.
struct LyingFile {
  Bytes data;
  // The read and seek callbacks share this position. It may lie beyond the end of data, because
  // seeking is not limited to the bytes that exist.
  size_t pos;
  // The size that a seek from the end reports, which is how the reader comes to believe in rows
  // that will not arrive.
  size_t claimed;
};

ssize_t lyingRead(void *cookie, char *buf, size_t size) {
  LyingFile *f = (LyingFile *)cookie;
  // The position is compared first because the subtraction is unsigned and would wrap to a huge
  // count once pos is past the data. A count of 0 tells stdio that the file has ended.
  size_t n = f->pos < f->data.size() ? std::min(size, f->data.size() - f->pos) : 0;
  memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return (ssize_t)n;
}

int lyingSeek(void *cookie, off64_t *offset, int whence) {
  LyingFile *f = (LyingFile *)cookie;
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (off64_t)f->pos : (off64_t)f->claimed;
  // A cookie seek must hand the resulting position back through offset as well as keep it, since
  // stdio takes the stream's position from there.
  f->pos = (size_t)(base + *offset);
  *offset = (off64_t)f->pos;
  return 0;
}

TEST(ImgReadBMP, ShortReadOfTheRowsIsUnexpectedEndOfFile) {
  LyingFile lf{bmpBytes(4, 2, patternPixels(4, 2)), 0, 0};
  // The claimed size has to be taken before the data shrink: the stream then reports 78 bytes and
  // delivers 66.
  lf.claimed = lf.data.size();
  lf.data.resize(lf.data.size() - 12);  // the last row never comes
  // With no close callback, fclose leaves the cookie alone, which is right for an object on the
  // stack.
  cookie_io_functions_t io = {lyingRead, nullptr, lyingSeek, nullptr};
  FILE *f = fopencookie(&lf, "rb", io);
  ASSERT_NE(nullptr, f);
  CaptureStderr();
  Image *img = imgReadBMPStream(f);
  EXPECT_EQ("get24bits: Unexpected end of file.\n", GetCapturedStderr());
  EXPECT_EQ(nullptr, img);
  // The stream reader leaves the stream open even when it fails, so closing it falls to the
  // caller.
  fclose(f);
}

TEST(ImgReadBMP, StreamThatCannotSeekIsRefused) {
  // Without a size the rows could not be checked before the allocation.
  LyingFile lf{bmpBytes(4, 2, patternPixels(4, 2)), 0, 0};
  // Without a seek callback every seek on the stream fails, while reading still works.
  cookie_io_functions_t io = {lyingRead, nullptr, nullptr, nullptr};
  FILE *f = fopencookie(&lf, "rb", io);
  ASSERT_NE(nullptr, f);
  CaptureStderr();
  EXPECT_EQ(nullptr, imgReadBMPStream(f));
  EXPECT_EQ("imgReadBMP: Cannot find the size of the file.\n", GetCapturedStderr());
  fclose(f);
}

TEST(ImgReadBMP, CommittedFixturesReadAsDescribed) {
  const std::string dir = SCANNER_FIXTURES;
  const PaddingCase good[] = {{"w1.bmp", 1, 2}, {"w3.bmp", 3, 2}, {"w4.bmp", 4, 2}, {"plain_5x3.bmp", 5, 3}};
  for (const PaddingCase &c : good) {
    SCOPED_TRACE(c.name);
    Image *img = imgReadBMP((dir + "/" + c.name).c_str());
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(c.width, img->width);
    expectPixels(patternPixels(c.width, c.height), img);
    imgDestroy(img);
  }
  const std::pair<const char *, std::string> bad[] = {
      {"truncated.bmp", truncatedAt(78, 73)},
      {"bits32.bmp", NOT_BMP24},
      {"topdown.bmp", "imgReadBMP: Top-down bitmaps (negative height) are not supported.\n"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.first);
    CaptureStderr();
    EXPECT_EQ(nullptr, imgReadBMP((dir + "/" + b.first).c_str()));
    EXPECT_EQ(b.second, GetCapturedStderr());
  }
}

TEST(ImgWriteBMP, WritesA54ByteHeaderBottomUpFileThatReadsBack) {
  Image *img = imgCreate(3, 2);
  ASSERT_NE(nullptr, img);
  // Each value is a whole byte over 255, at most 17 * 14 = 238, so storing it as a byte loses
  // nothing and the values can be compared exactly after reading back.
  for (int i = 0; i < 18; i++) img->rgb[i] = (float)(i * 14) / 255.0f;
  img->rgb[0] = -0.5f;  // clamped to 0
  img->rgb[1] = 1.5f;   // clamped to 1
  TempDir dir;
  std::string path = dir / "out.bmp";
  ASSERT_EQ(1, imgWriteBMP(img, path.c_str()));
  Bytes bytes = readFile(path);
  // Rows of 9 bytes are padded to 12, which makes 78 bytes in all.
  ASSERT_EQ(54u + 2 * 12, bytes.size());
  EXPECT_EQ(54, bytes[10]);
  EXPECT_EQ(40, bytes[14]);
  EXPECT_EQ(2, bytes[22]);  // positive height: bottom-up
  Image *back = imgReadBMP(path.c_str());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0.0f, back->rgb[0]);
  EXPECT_EQ(1.0f, back->rgb[1]);
  // Starts at 2 because the first two values were clamped and no longer equal their source.
  for (int i = 2; i < 18; i++) EXPECT_EQ(img->rgb[i], back->rgb[i]) << i;
  imgDestroy(back);
  imgDestroy(img);
}

TEST(ImgWriteBMP, UnwritableFileIsNamed) {
  Image *img = imgCreate(2, 2);
  CaptureStderr();
  EXPECT_EQ(0, imgWriteBMP(img, "/nonexistent-folder/x.bmp"));
  EXPECT_EQ(std::string("imgWriteBMP: cannot create /nonexistent-folder/x.bmp: ") +
                strerror(ENOENT) + "\n",
            GetCapturedStderr());
  CaptureStderr();
  // On Linux /dev/full opens normally and fails on writing with ENOSPC, so this reaches the
  // failure after a successful open. The picture takes just 70 bytes, which fit in a stdio buffer,
  // so the error may not show until the buffer is flushed.
  EXPECT_EQ(0, imgWriteBMP(img, "/dev/full"));
  EXPECT_EQ(std::string("imgWriteBMP: cannot write /dev/full: ") + strerror(ENOSPC) + "\n",
            GetCapturedStderr());
  imgDestroy(img);
}

TEST(ImgRecords, NewImageIsBlackAndDestroyOfNullDoesNothing) {
  Image *img = imgCreate(4, 3);
  ASSERT_NE(nullptr, img);
  for (int i = 0; i < 36; i++) EXPECT_EQ(0.0f, img->rgb[i]);
  imgDestroy(img);
  imgDestroy(nullptr);
  // A negative size and a size whose byte count overflows both give null instead of a small buffer
  // with large dimensions.
  EXPECT_EQ(nullptr, imgCreate(-1, 3));
  EXPECT_EQ(nullptr, imgCreate(0x7fffffff, 0x7fffffff));
}

// The values rise by 0.01 from base, so neighbouring pixels and channels differ and a wrong index
// changes the result. The caller destroys the image.
Image *filled(int w, int h, float base) {
  Image *img = imgCreate(w, h);
  for (int i = 0; i < w * h * 3; i++) img->rgb[i] = base + 0.01f * (float)i;
  return img;
}

// Exact comparison is right here: in floating point x - x is 0, x - 0 is x and 0 - x is -x, with
// no rounding. The base of 0.1 keeps the photograph free of zeros, so a black result has to come
// from the subtraction.
TEST(ImgDifference, SelfIsBlackBlackIsIdentityAndNegation) {
  Image *photo = filled(3, 2, 0.1f), *black = imgCreate(3, 2);
  Image *self = imgDifference(photo, photo);
  Image *same = imgDifference(photo, black);
  Image *negated = imgDifference(black, photo);
  for (int i = 0; i < 18; i++) {
    EXPECT_EQ(0.0f, self->rgb[i]);
    EXPECT_EQ(photo->rgb[i], same->rgb[i]);
    EXPECT_EQ(-photo->rgb[i], negated->rgb[i]);
  }
  for (Image *i : {photo, black, self, same, negated}) imgDestroy(i);
}

// The result takes the size of the first image, and the second may be larger. Pixel (0, 1) is
// number 2 in the first image but number 3 in the second, so using one width for both would
// subtract the wrong pixel.
TEST(ImgDifference, SecondImageIsIndexedWithItsOwnWidth) {
  Image *first = filled(2, 2, 0.5f), *second = filled(3, 2, 0.0f);
  Image *d = imgDifference(first, second);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(2, d->width);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++)
      for (int c = 0; c < 3; c++)
        EXPECT_EQ(first->rgb[(y * 2 + x) * 3 + c] - second->rgb[(y * 3 + x) * 3 + c],
                  d->rgb[(y * 2 + x) * 3 + c]);
  CaptureStderr();
  EXPECT_EQ(nullptr, imgDifference(second, first));  // second smaller: refused
  EXPECT_NE("", GetCapturedStderr());
  for (Image *i : {first, second, d}) imgDestroy(i);
}

}  // namespace

namespace {

TEST(ImgBytes, StoredBytesDropThePaddingAndConvertLikeTheReader) {
  TempDir dir;
  Bytes px = patternPixels(3, 2);
  writeFile(dir / "w3.bmp", bmpBytes(3, 2, px));
  ImageBytes *bytes = imgReadBMPBytes((dir / "w3.bmp").c_str());
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ(3, bytes->width);
  EXPECT_EQ(2, bytes->height);
  // Blue, green and red stay in file order here, and the 18 bytes lie together although the file
  // pads each 9-byte row to 12. The change to red first happens in imgFromBytes.
  EXPECT_EQ(0, memcmp(px.data(), bytes->bgr, px.size()));
  Image *img = imgFromBytes(bytes);
  expectPixels(px, img);
  imgDestroy(img);
  imgDestroyBytes(bytes);
  imgDestroyBytes(nullptr);
  // The same guards as imgReadBMP.
  BmpLayout topDown;
  topDown.heightSign = -1;
  writeFile(dir / "td.bmp", bmpBytes(3, 2, px, topDown));
  CaptureStderr();
  EXPECT_EQ(nullptr, imgReadBMPBytes((dir / "td.bmp").c_str()));
  EXPECT_EQ("imgReadBMP: Top-down bitmaps (negative height) are not supported.\n",
            GetCapturedStderr());
}

TEST(ImgBytes, DifferenceOfStoredBytesIsBitForBitThatOfTheFloatImages) {
  // Every pair of byte values in every channel: pixel (x, y) of the positive holds byte x in
  // all channels save one, the negative byte y; the odd channel is swapped to catch a
  // channel mix-up.
  TempDir dir;
  Bytes pos((size_t)256 * 256 * 3), neg(pos.size());
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      unsigned char *p = &pos[((size_t)y * 256 + x) * 3], *n = &neg[((size_t)y * 256 + x) * 3];
      // The odd channel moves with x + y, so each of the three channels takes its turn. It holds y
      // - x where the others hold x - y, so a mix-up flips the sign wherever x and y differ.
      // Swapping x and y leaves odd unchanged, so every channel still meets all 65536 pairs.
      int odd = (x + y) % 3;
      for (int c = 0; c < 3; c++) {
        p[c] = (unsigned char)(c == odd ? y : x);
        n[c] = (unsigned char)(c == odd ? x : y);
      }
    }
  writeFile(dir / "p.bmp", bmpBytes(256, 256, pos));
  writeFile(dir / "n.bmp", bmpBytes(256, 256, neg));
  Image *fp = imgReadBMP((dir / "p.bmp").c_str()), *fn = imgReadBMP((dir / "n.bmp").c_str());
  ImageBytes *bp = imgReadBMPBytes((dir / "p.bmp").c_str());
  ImageBytes *bn = imgReadBMPBytes((dir / "n.bmp").c_str());
  Image *want = imgDifference(fp, fn), *got = imgDifferenceBytes(bp, bn);
  ASSERT_NE(nullptr, want);
  ASSERT_NE(nullptr, got);
  // Comparing the memory is stricter than comparing values, as it also tells 0 from -0.
  EXPECT_EQ(0, memcmp(want->rgb, got->rgb, sizeof(float) * 256 * 256 * 3));
  for (Image *i : {fp, fn, want, got}) imgDestroy(i);
  // A smaller negative is refused.
  ImageBytes small = {2, 2, bn->bgr};
  // The small record borrows the pixels of bn, so bn must outlive the call and small itself must
  // not be passed to imgDestroyBytes.
  CaptureStderr();
  EXPECT_EQ(nullptr, imgDifferenceBytes(bp, &small));
  EXPECT_NE("", GetCapturedStderr());
  imgDestroyBytes(bp);
  imgDestroyBytes(bn);
}

}  // namespace
