// driver: one camera and one pass at a time, on the small stripe data set of testkit.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "driver.h"
#include "testkit.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The four crossings every camera of the data set sees, by index.
struct Crossing {
  int k, x, y;
};
const Crossing CROSSINGS[DS_CROSSINGS] = {
    {bcslIndex(DS_V0, 0, DS_H0), DS_X0 + 8, DS_Y0 + 3},
    {bcslIndex(DS_V0, 1, DS_H0 + 1), DS_X0 + 8, DS_Y0 + 6},
    {bcslIndex(DS_V0 + 1, 0, DS_H0), DS_X0 + 16, DS_Y0 + 3},
    {bcslIndex(DS_V0 + 1, 1, DS_H0 + 1), DS_X0 + 16, DS_Y0 + 6},
};

void expectDataSetCrossings(const CrossingTable &t) {
  int filled = 0;
  for (const CrossingEntry &e : t.entry) filled += e.x != -1;
  EXPECT_EQ(DS_CROSSINGS, filled);
  for (const Crossing &c : CROSSINGS) {
    EXPECT_EQ(c.x, t.entry[c.k].x) << "index " << c.k;
    EXPECT_EQ(c.y, t.entry[c.k].y) << "index " << c.k;
  }
}

// One camera's photographs of angle 30 in a fresh working folder.
struct CameraFolder {
  TempDir dir;
  ScopedCwd cwd{dir.path};
  CameraFolder() {
    std::filesystem::create_directory(DRV_INPUT_FOLDER);
    for (int p = 0; p < DRV_CAMERA_PHOTOS; p++) writeFile(photoName(0, p, 30), dataSetPhoto(p));
  }
};

TEST(DrvDecodeCamera, CompleteCameraGivesTheKnownCrossings) {
  CameraFolder f;
  CrossingTable t;
  bcslTableClear(&t);
  CaptureStderr();
  EXPECT_EQ(0, drvDecodeCamera(DRV_INPUT_PATTERNS[0], 30, &t, nullptr));
  EXPECT_EQ("", GetCapturedStderr());
  expectDataSetCrossings(t);
}

TEST(DrvDecodeCamera, MissingPhotographIsNamedAndLeavesTheTableEmpty) {
  for (int missing : {0, 3, 4, 7}) {
    SCOPED_TRACE(missing);
    CameraFolder f;
    std::filesystem::remove(photoName(0, missing, 30));
    CrossingTable t;
    bcslTableClear(&t);
    t.entry[7] = {1, 2};  // whatever was there goes
    CaptureStderr();
    EXPECT_EQ(DRV_INPUT_FAILED, drvDecodeCamera(DRV_INPUT_PATTERNS[0], 30, &t, nullptr));
    EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + photoName(0, missing, 30) + "\".\n",
              GetCapturedStderr());
    for (const CrossingEntry &e : t.entry) ASSERT_EQ(-1, e.x);
  }
}

TEST(DrvDecodeCamera, UnreadablePhotographIsNamedAfterTheReadersMessage) {
  CameraFolder f;
  writeFile(photoName(0, 2, 30), Bytes(10, 0));
  CrossingTable t;
  bcslTableClear(&t);
  CaptureStderr();
  EXPECT_EQ(DRV_INPUT_FAILED, drvDecodeCamera(DRV_INPUT_PATTERNS[0], 30, &t, nullptr));
  EXPECT_EQ("imgReadBMP: Not a bitmap 24 bits file.\nERRO: nao foi possivel ler a imagem \"" +
                photoName(0, 2, 30) + "\".\n",
            GetCapturedStderr());
}

TEST(DrvDecodeCamera, PhotographsOfAnotherSizeAreNamedBoth) {
  CameraFolder f;
  writeFile(photoName(0, 5, 30), bmpBytes(4, 2, Bytes(24, 7)));
  CrossingTable t;
  bcslTableClear(&t);
  CaptureStderr();
  EXPECT_EQ(DRV_INPUT_FAILED, drvDecodeCamera(DRV_INPUT_PATTERNS[0], 30, &t, nullptr));
  char want[512];
  snprintf(want, sizeof want, "ERRO: imagens de tamanhos diferentes: \"%s\" (%d x %d) e \"%s\" (4 x 2).\n",
           photoName(0, 0, 30).c_str(), DS_WIDTH, DS_HEIGHT, photoName(0, 5, 30).c_str());
  EXPECT_EQ(want, GetCapturedStderr());
  for (const CrossingEntry &e : t.entry) ASSERT_EQ(-1, e.x);
}

TEST(DrvDecodeCamera, DiagnosticImagesHoldBoundariesAndCrossings) {
  CameraFolder f;
  std::filesystem::create_directory(DRV_DIAGNOSTIC_FOLDER);
  CrossingTable t;
  bcslTableClear(&t);
  EXPECT_EQ(0, drvDecodeCamera(DRV_INPUT_PATTERNS[0], 30, &t, DRV_DIAGNOSTIC_PATTERNS[0]));
  Image *v = imgReadBMP("output/cam1v_30.bmp");
  Image *h = imgReadBMP("output/cam1h_30.bmp");
  Image *pts = imgReadBMP("output/cam1_points_30.bmp");
  ASSERT_NE(nullptr, v);
  ASSERT_NE(nullptr, h);
  ASSERT_NE(nullptr, pts);
  int vMarks = 0, hMarks = 0, crossings = 0;
  for (int y = 0; y < DS_HEIGHT; y++)
    for (int x = 0; x < DS_WIDTH; x++) {
      size_t i = ((size_t)y * DS_WIDTH + x) * 3;
      if (v->rgb[i] > 0) {
        vMarks++;
        EXPECT_TRUE(x == DS_X0 + 8 || x == DS_X0 + 16) << x;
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
  EXPECT_EQ(2 * DS_HEIGHT, vMarks);
  EXPECT_EQ(2 * DS_WIDTH, hMarks);
  EXPECT_EQ(DS_CROSSINGS, crossings);
  for (Image *i : {v, h, pts}) imgDestroy(i);
}

TEST(DrvRunPass, WritesThePassListAndTheProgressLines) {
  TempDir dir;
  writeDataSet(dir.path);
  ScopedCwd cwd(dir.path);
  // Whatever an earlier pass left in the tables is gone before this pass fills them.
  CrossingTable t1, t2;
  for (CrossingTable *t : {&t1, &t2})
    for (CrossingEntry &e : t->entry) e = CrossingEntry{3, 3};
  FILE *combined = tmpfile();
  int failed = 0;
  const DrvOptions o = drvDefaultOptions();
  DrvNames names;
  ASSERT_EQ(1, drvNames(&o, &names));
  CaptureStdout();
  EXPECT_EQ(0, drvRunPass(&names, &o.rig, 60, &t1, &t2, combined, 0, &failed));
  EXPECT_EQ("Processando imagens (angulo 60)...\nGerando lista de pontos (angulo = 60)...\n",
            GetCapturedStdout());
  EXPECT_EQ(0, failed);
  expectDataSetCrossings(t1);
  expectDataSetCrossings(t2);
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines("pontos_60.txt").size());
  fseek(combined, 0, SEEK_END);
  EXPECT_GT(ftell(combined), 0);
  fclose(combined);
}

TEST(DrvRunPass, ListThatCannotBeCreatedStopsTheRun) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  std::filesystem::create_directory("pontos_90.txt");  // a folder cannot be opened for writing
  CrossingTable t1, t2;
  int failed = 0;
  const DrvOptions o = drvDefaultOptions();
  DrvNames names;
  ASSERT_EQ(1, drvNames(&o, &names));
  CaptureStderr();
  EXPECT_EQ(1, drvRunPass(&names, &o.rig, 90, &t1, &t2, stdout, 0, &failed));
  EXPECT_EQ("ERRO: nao foi possivel criar \"pontos_90.txt\".\n", GetCapturedStderr());
}

}  // namespace
