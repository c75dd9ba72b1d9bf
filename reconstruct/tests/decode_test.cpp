// decode: one camera's crossing table from its photographs, on the small stripe data set
// of testkit.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "reconstruct/decode.h"
#include "reconstruct/tests/testkit.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The frame size that these tests hand to decCamera as the camera's own; the size test swaps in
// others to provoke a mismatch.
const PhotoSize DS_SIZE = {DS_WIDTH, DS_HEIGHT};

// One camera's photographs of angle 30 in a fresh working folder.
struct CameraFolder {
  // Declared before cwd because members are built in declaration order: dir.path must exist when
  // cwd takes it, and cwd is destroyed first.
  TempDir dir;
  ScopedCwd cwd{dir.path};
  CameraFolder() {
    // Relative names work here because both members are built before the constructor's body runs.
    std::filesystem::create_directory(DS_INPUT_FOLDER);
    // Only camera 0 at angle 30 is written, so a test has to pass DS_INPUT_PATTERNS[0] and 30 to
    // find these files.
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) writeFile(photoName(0, p, 30), dataSetPhoto(p));
  }
};

TEST(DecCamera, CompleteCameraGivesTheKnownCrossings) {
  CameraFolder f;
  CrossingTable t;
  bcslTableClear(&t);
  CaptureStderr();
  EXPECT_EQ(1, decCamera(DS_INPUT_PATTERNS[0], 30, DS_SIZE, &t, nullptr, nullptr));
  EXPECT_EQ("", GetCapturedStderr());
  expectDataSetCrossings(t);
}

// A photograph that cannot be opened is named with the system's reason. Only regular files
// are opened: a FIFO without a writer would block the run for ever (the alarm ends a
// regression within seconds).
TEST(DecCamera, PhotographThatCannotBeOpenedIsNamedWithTheReason) {
  struct Case {
    const char *name;
    int pattern;
    // A plain function pointer is enough because the lambdas below capture nothing; each one gets
    // the path of the photograph it spoils.
    void (*make)(const std::string &path);
    const char *reason;
  };
  const Case cases[] = {
      {"missing", 0, [](const std::string &p) { std::filesystem::remove(p); },
       strerror(ENOENT)},
      {"missing, last of the camera", 7, [](const std::string &p) { std::filesystem::remove(p); },
       strerror(ENOENT)},
      {"a folder", 3,
       [](const std::string &p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       "nao e um arquivo comum"},
      {"a FIFO without a writer", 4,
       [](const std::string &p) {
         std::filesystem::remove(p);
         ASSERT_EQ(0, mkfifo(p.c_str(), 0644));
       },
       "nao e um arquivo comum"},
      {"a device", 1,
       [](const std::string &p) {
         std::filesystem::remove(p);
         // The link gives a device under the photograph's name without creating a device node. The
         // expected reason shows that the link is followed and its target judged.
         std::filesystem::create_symlink("/dev/zero", p);
       },
       "nao e um arquivo comum"},
      {"a symbolic link loop", 2,
       [](const std::string &p) {
         std::filesystem::remove(p);
         // A link's relative target is resolved from the link's own folder, so the bare file name
         // makes it point at itself. With the folder kept in front, the target would be a missing
         // path and the reason another one.
         std::filesystem::create_symlink(std::filesystem::path(p).filename(), p);
       },
       strerror(ELOOP)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CameraFolder f;
    const std::string name = photoName(0, c.pattern, 30);
    c.make(name);
    CrossingTable t;
    bcslTableClear(&t);
    t.entry[7] = {1, 2};  // whatever was there goes
    CaptureStderr();
    alarm(10);
    EXPECT_EQ(0, decCamera(DS_INPUT_PATTERNS[0], 30, DS_SIZE, &t, nullptr, nullptr));
    // Cancels the pending alarm, which would otherwise end the process during a later case or
    // test.
    alarm(0);
    EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + name + "\": " + c.reason + ".\n",
              GetCapturedStderr());
    // Entry 7 was set to {1, 2} above, so its -1 can only come from decCamera: a failed camera
    // leaves no crossing behind.
    for (const CrossingEntry &e : t.entry) ASSERT_EQ(-1, e.x);
  }
}

// Here the file opens but its content is refused, so two lines are expected in this order: the
// reader's own, then the run's, which ends after the name without a system reason.
TEST(DecCamera, UnreadablePhotographIsNamedAfterTheReadersMessage) {
  const Bytes whole = dataSetPhoto(2);
  struct Case {
    const char *name;
    Bytes bytes;
    std::string readerSays;
  } cases[] = {
      {"ten bytes", Bytes(10, 0), "imgReadBMP: Not a bitmap 24 bits file.\n"},
      {"cut in the rows", Bytes(whole.begin(), whole.begin() + whole.size() / 2),
       "imgReadBMP: Truncated file: the rows end at byte " + std::to_string(whole.size()) +
           ", the file at byte " + std::to_string(whole.size() / 2) + ".\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CameraFolder f;
    // Replaces photograph 2 only; the other photographs stay whole, so the message must name this
    // one.
    writeFile(photoName(0, 2, 30), c.bytes);
    CrossingTable t;
    bcslTableClear(&t);
    CaptureStderr();
    EXPECT_EQ(0, decCamera(DS_INPUT_PATTERNS[0], 30, DS_SIZE, &t, nullptr, nullptr));
    EXPECT_EQ(c.readerSays + "ERRO: nao foi possivel ler a imagem \"" + photoName(0, 2, 30) + "\".\n",
              GetCapturedStderr());
  }
}

// Every photograph must have the size the camera's intrinsics hold for, also when all of
// them agree on another one (a smaller or a padded picture would decode into false points).
TEST(DecCamera, PhotographOfAnotherSizeThanTheCamerasIsNamedWithBothSizes) {
  struct Case {
    const char *name;
    int pattern;          // the photograph replaced by a 4 x 2 one, or -1 for none
    PhotoSize camera;  // the size the camera takes
    // The photograph that the message must name and the size found in it. When all of them
    // mismatch, pattern 0 is named, the first.
    int namedPattern, width, height;
  } cases[] = {
      {"one photograph smaller", 5, DS_SIZE, 5, 4, 2},
      {"every photograph of one other size", -1, {DS_WIDTH / 2, DS_HEIGHT / 2}, 0, DS_WIDTH,
       DS_HEIGHT},
      {"every photograph of one other size, larger", -1, {DS_WIDTH * 2, DS_HEIGHT}, 0,
       DS_WIDTH, DS_HEIGHT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CameraFolder f;
    // 4 x 2 pixels of 3 bytes are the 24 bytes given.
    if (c.pattern >= 0) writeFile(photoName(0, c.pattern, 30), bmpBytes(4, 2, Bytes(24, 7)));
    CrossingTable t;
    bcslTableClear(&t);
    CaptureStderr();
    EXPECT_EQ(0, decCamera(DS_INPUT_PATTERNS[0], 30, c.camera, &t, nullptr, nullptr));
    char want[512];
    snprintf(want, sizeof want, "ERRO: a imagem \"%s\" tem %d x %d pixels; a camera espera %d x %d.\n",
             photoName(0, c.namedPattern, 30).c_str(), c.width, c.height, c.camera.width,
             c.camera.height);
    EXPECT_EQ(want, GetCapturedStderr());
    for (const CrossingEntry &e : t.entry) ASSERT_EQ(-1, e.x);
  }
}

TEST(DecCamera, DiagnosticImagesHoldBoundariesAndCrossings) {
  CameraFolder f;
  std::filesystem::create_directory(RUN_DIAGNOSTIC_FOLDER);
  CrossingTable t;
  bcslTableClear(&t);
  // Starts at -1, so the 0 expected below proves that decCamera set it.
  int diagnosticFailed = -1;
  EXPECT_EQ(1, decCamera(DS_INPUT_PATTERNS[0], 30, DS_SIZE, &t, RUN_DIAGNOSTIC_PATTERNS[0], &diagnosticFailed));
  EXPECT_EQ(0, diagnosticFailed);
  Image *v = imgReadBMP("output/cam1v_30.bmp");
  Image *h = imgReadBMP("output/cam1h_30.bmp");
  Image *pts = imgReadBMP("output/cam1_points_30.bmp");
  ASSERT_NE(nullptr, v);
  ASSERT_NE(nullptr, h);
  ASSERT_NE(nullptr, pts);
  int vMarks = 0, hMarks = 0, crossings = 0;
  for (int y = 0; y < DS_HEIGHT; y++)
    for (int x = 0; x < DS_WIDTH; x++) {
      // Three floats per pixel, row after row: pixel (2, 1) starts at (DS_WIDTH + 2) * 3.
      size_t i = ((size_t)y * DS_WIDTH + x) * 3;
      if (v->rgb[i] > 0) {
        vMarks++;
        EXPECT_TRUE(x == DS_X0 + 8 || x == DS_X0 + 16) << x;
        // The third channel carries the stripe code over 255: DS_V0 on the left boundary, DS_V0 +
        // 1 on the right.
        EXPECT_EQ((float)((x == DS_X0 + 8 ? DS_V0 : DS_V0 + 1) / 255.0), v->rgb[i + 2]);
      }
      if (h->rgb[i] > 0) {
        hMarks++;
        EXPECT_TRUE(y == DS_Y0 + 3 || y == DS_Y0 + 6) << y;
      }
      if (pts->rgb[i] > 0) {
        crossings++;
        EXPECT_EQ(1.0f, pts->rgb[i]);
        EXPECT_EQ(v->rgb[i + 2], pts->rgb[i + 1]);  // vertical code / 255
        EXPECT_EQ(h->rgb[i + 2], pts->rgb[i + 2]);  // horizontal code / 255
      }
    }
  // The loop checks only pixels that are marked, so the totals catch missing ones: two boundary
  // columns marked in every row, and below two boundary rows marked in every column.
  EXPECT_EQ(2 * DS_HEIGHT, vMarks);
  EXPECT_EQ(2 * DS_WIDTH, hMarks);
  EXPECT_EQ(DS_CROSSINGS, crossings);
  for (Image *i : {v, h, pts}) imgDestroy(i);
}

}  // namespace
