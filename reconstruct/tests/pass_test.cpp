// pass: one sparse pass at a time, on the small stripe data set of testkit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "reconstruct/pass.h"
#include "reconstruct/pts.h"
#include "reconstruct/tests/testkit.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// One pass of the run without options (dense 1: --dense; rig: another rig), the tables
// given, into combined.
int runPass(int angle, CrossingTable *t1, CrossingTable *t2, FILE *combined, OutFile *pass, PassResult *r,
            PtsScan *scan = nullptr, const CamRig *rig = nullptr, int dense = 0) {
  OutFile combinedFile = {};
  snprintf(combinedFile.name, sizeof combinedFile.name, "%s", RUN_COMBINED_LIST);
  combinedFile.f = combined;
  const DrvOptions &o = defaultRun().options;
  const PassSetup setup = {&defaultRun().names, rig ? rig : &o.rig, dense, 1,  0,   &o.edge,
                           &o.match,            {t1, t2}, &combinedFile, scan, {nullptr, nullptr}, nullptr};
  return passRun(&setup, angle, pass, r);
}

TEST(PassRun, WritesThePassListAndTheProgressLines) {
  TempDir dir;
  writeDataSet(dir.path);
  ScopedCwd cwd(dir.path);
  // Whatever an earlier pass left in the tables is gone before this pass fills them.
  CrossingTable t1, t2;
  for (CrossingTable *t : {&t1, &t2})
    for (CrossingEntry &e : t->entry) e = CrossingEntry{3, 3};
  FILE *combined = tmpfile();
  OutFile pass;
  PassResult r;
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(1, runPass(60, &t1, &t2, combined, &pass, &r));
  EXPECT_EQ("", GetCapturedStderr());
  EXPECT_EQ("Processando imagens (angulo 60)...\nGerando lista de pontos (angulo = 60)...\n",
            GetCapturedStdout());
  EXPECT_EQ(0, r.inputFailed);
  EXPECT_EQ(0, r.diagnosticFailed);
  EXPECT_EQ(DS_CROSSINGS, r.points);
  expectDataSetCrossings(t1);
  expectDataSetCrossings(t2);
  // The list is in place only once committed.
  EXPECT_FALSE(fileExists("pontos_60.txt"));
  ASSERT_EQ(1, outCommit(&pass));
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines("pontos_60.txt").size());
  fseek(combined, 0, SEEK_END);
  EXPECT_GT(ftell(combined), 0);
  fclose(combined);
}

// A pass that reads every photograph but finds no crossing says so; a failed pass has
// already said why it has none.
TEST(PassRun, PassWithoutAnyPointWarns) {
  struct Case {
    const char *name;
    bool grey;        // every photograph one flat grey
    bool missing;     // a photograph of camera 2 missing
    int failed;
    std::string err;
  } cases[] = {
      {"flat grey photographs", true, false, 0, "AVISO: nenhum ponto no angulo 90.\n"},
      {"a photograph missing", false, true, 1,
       "ERRO: nao foi possivel ler a imagem \"" + photoName(1, 0, 90) + "\": " +
           strerror(ENOENT) + ".\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedCwd cwd(dir.path);
    std::filesystem::create_directory(DS_INPUT_FOLDER);
    Bytes grey = bmpBytes(DS_WIDTH, DS_HEIGHT, Bytes((size_t)DS_WIDTH * DS_HEIGHT * 3, 128));
    for (int cam = 0; cam < 2; cam++)
      for (int p = 0; p < DS_CAMERA_PHOTOS; p++)
        if (!(c.missing && cam == 1 && p == 0))
          writeFile(photoName(cam, p, 90), c.grey ? grey : dataSetPhoto(p));
    CrossingTable t1, t2;
    FILE *combined = tmpfile();
    OutFile pass;
    PassResult r;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(1, runPass(90, &t1, &t2, combined, &pass, &r));
    EXPECT_EQ(c.err, GetCapturedStderr());
    GetCapturedStdout();
    EXPECT_EQ(c.failed, r.inputFailed);
    EXPECT_EQ(0, r.points);
    ASSERT_EQ(1, outCommit(&pass));
    EXPECT_EQ(0u, readFile("pontos_90.txt").size());
    fclose(combined);
  }
}

// With a scan (--ply), every point of the pass's list is kept, in its order, with the mean
// of camera 1's slide-1 vertical pair at its camera-1 pixel: only that pair is tinted, so
// any other photograph, or camera 2's, would give another colour. The pair is read once
// more after the decoding, and not after a failed camera (whose photograph would be named
// twice); the sanitizer build reports a pair that is not released.
TEST(PassRun, KeepsEveryPointWithItsColourFromCamera1sFirstPair) {
  struct Case {
    const char *name;
    int missingCamera, missingPattern;  // the photograph removed, or -1
    int points;
  } cases[] = {
      {"complete", -1, -1, DS_CROSSINGS},
      {"camera 1's slide-1 negative missing", 0, 1, 0},
      {"camera 1's last horizontal photograph missing", 0, 7, 0},
      {"camera 2's first photograph missing", 1, 0, 0},
  };
  Bytes photos[2][DS_CAMERA_PHOTOS];
  for (int cam = 0; cam < 2; cam++)
    for (int p = 0; p < DS_CAMERA_PHOTOS; p++) photos[cam][p] = dataSetPhoto(p, cam == 0 && p < 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedCwd cwd(dir.path);
    std::filesystem::create_directory(DS_INPUT_FOLDER);
    for (int cam = 0; cam < 2; cam++)
      for (int p = 0; p < DS_CAMERA_PHOTOS; p++)
        if (cam != c.missingCamera || p != c.missingPattern)
          writeFile(photoName(cam, p, 60), photos[cam][p]);
    PtsScan *scan = ptsScanCreate();
    ASSERT_NE(nullptr, scan);
    CrossingTable t1, t2;
    FILE *combined = tmpfile();
    OutFile pass;
    PassResult r;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(1, runPass(60, &t1, &t2, combined, &pass, &r, scan));
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    fclose(combined);
    // One message for the missing photograph, none otherwise.
    int messages = 0;
    for (size_t at = 0; (at = err.find("ERRO:", at)) != std::string::npos; at++) messages++;
    EXPECT_EQ(c.missingCamera < 0 ? 0 : 1, messages) << err;
    EXPECT_EQ(c.points, r.points);
    EXPECT_EQ(0, scan->failed);
    ASSERT_EQ(1, outCommit(&pass));
    const std::vector<std::string> lines = readLines("pontos_60.txt");
    ASSERT_EQ(lines.size(), scan->count);
    for (size_t i = 0; i < scan->count; i++) {
      SCOPED_TRACE(i);
      double p[3];
      ASSERT_EQ(3, sscanf(lines[i].c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]));
      // The list holds the same doubles rounded to six decimals.
      for (int a = 0; a < 3; a++) EXPECT_NEAR(p[a], scan->xyz[3 * i + a], 5.000001e-7);
      double rgb[3];
      bmpMeanColour(photos[0][0], photos[0][1], DS_CROSSING_PIXELS[i].x, DS_CROSSING_PIXELS[i].y, rgb);
      EXPECT_EQ((float)rgb[0], scan->colours[i].red);
      EXPECT_EQ((float)rgb[1], scan->colours[i].green);
      EXPECT_EQ((float)rgb[2], scan->colours[i].blue);
    }
    ptsScanDestroy(scan);
  }
}

TEST(PassRun, ListThatCannotBeCreatedStopsTheRun) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  std::filesystem::create_directory("pontos_90.txt");  // a folder cannot be opened for writing
  CrossingTable t1, t2;
  OutFile pass;
  PassResult r;
  CaptureStderr();
  EXPECT_EQ(0, runPass(90, &t1, &t2, stdout, &pass, &r));
  EXPECT_EQ(std::string("ERRO: nao foi possivel criar \"pontos_90.txt\": ") + strerror(EISDIR) + ".\n",
            GetCapturedStderr());
  EXPECT_EQ(nullptr, pass.f);
  EXPECT_EQ('\0', pass.temp[0]);
}

// A pass whose points lie farther from the turntable than the cameras see is told
// implausible, with the likely cause: a rig that is not the photographs'. Here the rig
// puts camera 2 80 units nearer camera 1 than the photographs were taken from (a rig that
// can be: 6.5 degrees of parallax, the turntable in both pictures). The photographs' own
// rig flags nothing (WritesThePassListAndTheProgressLines: no message).
TEST(PassRun, PointsFarFromTheTurntableMakeThePassImplausible) {
  TempDir dir;
  writeDataSet(dir.path);
  ScopedCwd cwd(dir.path);
  const struct {
    const char *name;
    double shift;  // camera 2's centre along x
    int dense;
    bool far;
  } cases[] = {
      {"camera 2 80 units nearer camera 1", 80, 0, true},
      {"camera 2 80 units nearer camera 1, dense", 80, 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CamRig rig = camBuiltInRig();
    rig.camera[1].C.x += c.shift;
    CrossingTable t1, t2;
    FILE *combined = tmpfile();
    OutFile pass;
    PassResult r;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(1, runPass(0, &t1, &t2, combined, &pass, &r, nullptr, &rig, c.dense));
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    fclose(combined);
    outDiscard(&pass);
    ASSERT_GT(r.points, 0);
    EXPECT_EQ(c.far ? r.points : 0, r.far);
    const std::string said = "AVISO: angulo 0: " + std::to_string(r.points) + " de " + std::to_string(r.points) +
                             " pontos longe da mesa giratoria (a mais de 147 unidades do seu ponto, alem do que as "
                             "cameras veem); causa provavel: um arquivo de equipamento que nao e o das fotografias.\n";
    EXPECT_EQ(c.far, err.find(said) != std::string::npos) << err;
    EXPECT_EQ(c.far ? 1 : 0, r.implausible);
  }
}

}  // namespace
