// driver: one camera and one pass at a time, on the small stripe data set of testkit, and
// the point lists' replacement.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "reconstruct/decode.h"
#include "reconstruct/driver.h"
#include "reconstruct/outfile.h"
#include "reconstruct/pass.h"
#include "reconstruct/pts.h"
#include "reconstruct/tests/testkit.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

void expectDataSetCrossings(const CrossingTable &t) {
  int filled = 0;
  for (const CrossingEntry &e : t.entry) filled += e.x != -1;
  EXPECT_EQ(DS_CROSSINGS, filled);
  for (const DsCrossing &c : DS_CROSSING_PIXELS) {
    EXPECT_EQ(c.x, t.entry[c.k].x) << "index " << c.k;
    EXPECT_EQ(c.y, t.entry[c.k].y) << "index " << c.k;
  }
}

const PhotoSize DS_SIZE = {DS_WIDTH, DS_HEIGHT};

// The names and the rig of a run without options (the names are 130 KB: kept static).
struct DefaultRun {
  DrvOptions options = drvDefaultOptions();
  DsNames names;
  DefaultRun() { dsNames(options.inputFolder, options.outputFolder, &names); }
};
const DefaultRun &defaultRun() {
  static const DefaultRun run;
  return run;
}

// One sparse pass of the run without options, the tables given, into combined.
int runPass(int angle, CrossingTable *t1, CrossingTable *t2, FILE *combined, OutFile *pass, PassResult *r,
            PtsScan *scan = nullptr) {
  OutFile combinedFile = {};
  snprintf(combinedFile.name, sizeof combinedFile.name, "%s", DS_COMBINED_LIST);
  combinedFile.f = combined;
  const DrvOptions &o = defaultRun().options;
  const PassSetup setup = {&defaultRun().names, &o.rig, 0, 1, 0, &o.edge, &o.match, {t1, t2}, &combinedFile, scan, nullptr};
  return passRun(&setup, angle, pass, r);
}

// One camera's photographs of angle 30 in a fresh working folder.
struct CameraFolder {
  TempDir dir;
  ScopedCwd cwd{dir.path};
  CameraFolder() {
    std::filesystem::create_directory(DS_INPUT_FOLDER);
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
         std::filesystem::create_symlink("/dev/zero", p);
       },
       "nao e um arquivo comum"},
      {"a symbolic link loop", 2,
       [](const std::string &p) {
         std::filesystem::remove(p);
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
    alarm(0);
    EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + name + "\": " + c.reason + ".\n",
              GetCapturedStderr());
    for (const CrossingEntry &e : t.entry) ASSERT_EQ(-1, e.x);
  }
}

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
  std::filesystem::create_directory(DS_DIAGNOSTIC_FOLDER);
  CrossingTable t;
  bcslTableClear(&t);
  int diagnosticFailed = -1;
  EXPECT_EQ(1, decCamera(DS_INPUT_PATTERNS[0], 30, DS_SIZE, &t, DS_DIAGNOSTIC_PATTERNS[0], &diagnosticFailed));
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

// The hidden files left in a folder (a list's temporary file would be one).
std::vector<std::string> hiddenFiles(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
  return names;
}

// A list is written beside its target and appears there whole at the commit, or never
// when discarded; a symbolic link stays a link and its target is replaced.
TEST(OutFile, CommitReplacesTheTargetAndDiscardLeavesIt) {
  struct Case {
    const char *name;
    // Makes pontos_30.txt (in the working folder "run", beside "elsewhere").
    void (*make)(const std::string &run, const std::string &elsewhere);
    const char *target;  // where the list lands, relative to the folder above both
  };
  const Case cases[] = {
      {"new file", [](const std::string &, const std::string &) {}, "run/pontos_30.txt"},
      {"earlier list", [](const std::string &run, const std::string &) {
         writeFile(run + "/pontos_30.txt", Bytes(9, 'o'));
       }, "run/pontos_30.txt"},
      {"relative link", [](const std::string &run, const std::string &) {
         writeFile(run + "/../elsewhere/kept.txt", Bytes(9, 'o'));
         std::filesystem::create_symlink("../elsewhere/kept.txt", run + "/pontos_30.txt");
       }, "elsewhere/kept.txt"},
      {"absolute link to a link", [](const std::string &run, const std::string &elsewhere) {
         writeFile(elsewhere + "/kept.txt", Bytes(9, 'o'));
         std::filesystem::create_symlink("kept.txt", elsewhere + "/second.txt");
         std::filesystem::create_symlink(elsewhere + "/second.txt", run + "/pontos_30.txt");
       }, "elsewhere/kept.txt"},
      {"dangling link", [](const std::string &run, const std::string &elsewhere) {
         std::filesystem::create_symlink(elsewhere + "/later.txt", run + "/pontos_30.txt");
       }, "elsewhere/later.txt"},
  };
  for (bool commit : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (commit ? ", committed" : ", discarded"));
      TempDir top;
      std::filesystem::create_directory(top / "run");
      std::filesystem::create_directory(top / "elsewhere");
      c.make(top / "run", top / "elsewhere");
      const bool existed = fileExists(top / c.target);
      const Bytes before = readFile(top / c.target);
      ScopedCwd cwd(top / "run");
      OutFile list;
      ASSERT_EQ(1, passOpenFile(&defaultRun().names, 30, 0, &list));
      fputs("1.000000 2.000000 3.000000\n", list.f);
      EXPECT_FALSE(hiddenFiles(top / std::string(c.target).substr(0, std::string(c.target).find('/'))).empty());
      if (commit) {
        ASSERT_EQ(1, outCommit(&list));
        EXPECT_EQ("1.000000 2.000000 3.000000\n", readText(top / c.target));
      } else {
        outDiscard(&list);
        EXPECT_EQ(existed, fileExists(top / c.target));
        EXPECT_EQ(before, readFile(top / c.target));
      }
      EXPECT_EQ(std::string(c.target).rfind("elsewhere", 0) == 0,
                std::filesystem::is_symlink(top / "run/pontos_30.txt"));
      EXPECT_TRUE(hiddenFiles(top / "run").empty());
      EXPECT_TRUE(hiddenFiles(top / "elsewhere").empty());
    }
  }
}

// A replaced list keeps the permissions of the earlier one; a new list gets those of any
// new file.
TEST(OutFile, ReplacedListKeepsItsPermissions) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  writeFile("pontos.txt", Bytes(3, 'o'));
  ASSERT_EQ(0, chmod("pontos.txt", 0640));
  for (int angle : {DS_ALL_ANGLES, 0}) {
    OutFile list;
    ASSERT_EQ(1, passOpenFile(&defaultRun().names, angle, 0, &list));
    ASSERT_EQ(1, outCommit(&list));
  }
  struct stat st;
  ASSERT_EQ(0, stat("pontos.txt", &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(0, stat("pontos_0.txt", &st));
  EXPECT_EQ(0666u & ~mask, st.st_mode & 07777);
}

}  // namespace
