// The real lumistrip binary on the small stripe data set: console, the thirteen point
// lists, the failing runs (a photograph missing, of another size or a FIFO, no input
// folder, a full disk, a stopped run, a console that cannot be written), and the folders
// and rig file of the options.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "reconstruct/driver.h"
#include "scanner/rig.h"
#include "reconstruct/tests/testkit.h"

namespace {

struct RunResult {
  int status;
  std::string out, err;
};

// args: shell words after the program's name; console: where standard output goes. No run
// may hang: one that has not ended after a minute is killed (status 137).
RunResult runLumistrip(const std::string &dir, const std::string &args = "",
                       const std::string &console = ".stdout", const std::string &shell = "") {
  std::string cmd = "cd '" + dir + "' && " + shell + "timeout -s KILL 60 '" LUMISTRIP_BINARY "' " + args +
                    " > '" + console + "' 2> .stderr";
  int raw = system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = console == ".stdout" ? readText(dir + "/.stdout") : "";
  r.err = readText(dir + "/.stderr");
  return r;
}

std::string reason(int err) { return strerror(err); }

std::string expectedConsole(bool success) {
  std::string s = "Lumistrip - Deptograph\nIlvane\n\n";
  char buf[128];
  for (int a = 0; a <= 330; a += 30) {
    snprintf(buf, sizeof buf, "Processando imagens (angulo %d)...\nGerando lista de pontos (angulo = %d)...\n", a, a);
    s += buf;
  }
  if (success) s += "Programa finalizado com sucesso.\n";
  return s;
}

std::string passList(const std::string &dir, int angle) {
  return dir + "/pontos_" + std::to_string(angle) + ".txt";
}

// One data set for the whole suite; each test copies it into its own folder.
class LumistripE2E : public testing::Test {
 protected:
  static TempDir *source;
  static void SetUpTestSuite() {
    source = new TempDir();
    writeDataSet(source->path);
  }
  static void TearDownTestSuite() {
    delete source;
    source = nullptr;
  }
  TempDir work;
  void SetUp() override { copyDataSet(source->path + "/cavalo", work / "cavalo"); }
};

// Every file of a folder and its bytes, hidden ones included (a list's temporary file
// would be one).
std::map<std::string, Bytes> folderBytes(const std::string &dir) {
  std::map<std::string, Bytes> files;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name != "cavalo" && name != ".stdout" && name != ".stderr")
      files[name] = std::filesystem::is_regular_file(e.symlink_status()) ? readFile(e.path())
                                                                         : Bytes();
  }
  return files;
}

// Lists and PLY files of an earlier run, each with bytes of its own.
void writeEarlierLists(const std::string &dir) {
  writeFile(dir + "/pontos.txt", Bytes(100, 'c'));
  writeFile(dir + "/pontos.ply", Bytes(100, 'C'));
  for (int a = 0; a <= 330; a += 30) {
    writeFile(passList(dir, a), Bytes((size_t)(a + 1), (unsigned char)('a' + a / 30)));
    writeFile(dir + "/pontos_" + std::to_string(a) + ".ply",
              Bytes((size_t)(a + 2), (unsigned char)('A' + a / 30)));
  }
}
TempDir *LumistripE2E::source = nullptr;

TEST_F(LumistripE2E, CompleteDataSetWritesThirteenListsAndSucceeds) {
  // Lists of an earlier run are replaced.
  writeFile(work / "pontos.txt", Bytes(5000, 'x'));
  writeFile(work / "pontos_30.txt", Bytes(5000, 'x'));
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expectedConsole(true), r.out);
  EXPECT_EQ("", r.err);
  std::vector<std::string> combined = readLines(work / "pontos.txt");
  ASSERT_EQ((size_t)(12 * DS_CROSSINGS), combined.size());
  int lists = 0;
  for (const auto &entry : std::filesystem::directory_iterator(work.path))
    lists += entry.path().filename().string().rfind("pontos", 0) == 0;
  EXPECT_EQ(13, lists);
  EXPECT_EQ(13u, folderBytes(work.path).size());  // no temporary file left behind
  for (int a = 0; a <= 330; a += 30) {
    SCOPED_TRACE(a);
    std::vector<std::string> pass = readLines(passList(work.path, a));
    ASSERT_EQ((size_t)DS_CROSSINGS, pass.size());
    // The same four crossings every pass: the same points before alignment.
    EXPECT_EQ(readLines(passList(work.path, 0)), pass);
  }
  // Pass 0's block of the combined list is pontos_0.txt; later blocks are turned.
  std::vector<std::string> first(combined.begin(), combined.begin() + DS_CROSSINGS);
  EXPECT_EQ(readLines(passList(work.path, 0)), first);
  EXPECT_NE(first, std::vector<std::string>(combined.begin() + DS_CROSSINGS,
                                            combined.begin() + 2 * DS_CROSSINGS));
  EXPECT_FALSE(fileExists(work / "output"));
}

TEST_F(LumistripE2E, MissingPhotographFailsItsPassOnly) {
  const std::string missing = photoName(1, 6, 60);  // camera 2, horizontal, slide 2, positive
  std::filesystem::remove(work / missing);
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expectedConsole(false), r.out);
  EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + missing + "\": " + reason(ENOENT) +
                ".\nERRO: 1 de 12 passagens falharam.\n",
            r.err);
  EXPECT_EQ(0u, readLines(passList(work.path, 60)).size());
  EXPECT_TRUE(fileExists(passList(work.path, 60)));
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines(passList(work.path, 90)).size());
  EXPECT_EQ((size_t)(11 * DS_CROSSINGS), readLines(work / "pontos.txt").size());
}

TEST_F(LumistripE2E, SummaryCountsFailedPassesNotFiles) {
  // Pass 0: a photograph of each camera missing; pass 300: one photograph of camera 1 of
  // another size; pass 90: every photograph of camera 2 of one other size, which the
  // cameras' intrinsics do not hold for.
  std::filesystem::remove(work / photoName(0, 1, 0));
  std::filesystem::remove(work / photoName(1, 4, 0));
  writeFile(work / photoName(0, 3, 300), bmpBytes(2, 2, Bytes(12, 9)));
  const int halfW = DS_WIDTH / 2, halfH = DS_HEIGHT / 2;
  const Bytes small = bmpBytes(halfW, halfH, Bytes((size_t)halfW * halfH * 3, 60));
  for (int p = 0; p < DS_CAMERA_PHOTOS; p++) writeFile(work / photoName(1, p, 90), small);
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expectedConsole(false), r.out);
  char sizes[1024];
  snprintf(sizes, sizeof sizes,
           "ERRO: a imagem \"%s\" tem %d x %d pixels; a camera espera %d x %d.\n"
           "ERRO: a imagem \"%s\" tem 2 x 2 pixels; a camera espera %d x %d.\n",
           photoName(1, 0, 90).c_str(), halfW, halfH, DS_WIDTH, DS_HEIGHT,
           photoName(0, 3, 300).c_str(), DS_WIDTH, DS_HEIGHT);
  EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + photoName(0, 1, 0) + "\": " +
                reason(ENOENT) + ".\nERRO: nao foi possivel ler a imagem \"" +
                photoName(1, 4, 0) + "\": " + reason(ENOENT) + ".\n" + sizes +
                "ERRO: 3 de 12 passagens falharam.\n",
            r.err);
  EXPECT_EQ(0u, readLines(passList(work.path, 90)).size());
  EXPECT_EQ(0u, readLines(passList(work.path, 0)).size());
  EXPECT_EQ(0u, readLines(passList(work.path, 300)).size());
  EXPECT_EQ((size_t)(9 * DS_CROSSINGS), readLines(work / "pontos.txt").size());
}

TEST_F(LumistripE2E, MissingInputFolderStopsBeforeAnyList) {
  std::filesystem::remove_all(work / "cavalo");
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("ERRO: pasta \"cavalo\" nao encontrada.\n", r.err);
  EXPECT_FALSE(fileExists(work / "pontos.txt"));
  EXPECT_FALSE(fileExists(passList(work.path, 0)));
}

TEST_F(LumistripE2E, FullDiskIsNamedAndNeverReportedAsSuccess) {
  for (std::string list : {"pontos.txt", "pontos_150.txt"}) {
    SCOPED_TRACE(list);
    TempDir run;
    std::filesystem::create_directory_symlink(work / "cavalo", run / "cavalo");
    std::filesystem::create_symlink("/dev/full", run / list);
    RunResult r = runLumistrip(run.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string::npos, r.out.find("sucesso"));
    EXPECT_EQ("ERRO: falha ao gravar \"" + list + "\": " + reason(ENOSPC) + ".\n", r.err);
    // The device is written in place, never replaced.
    EXPECT_TRUE(std::filesystem::is_symlink(run / list));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  }
}

// A run that stops (a list or a PLY file cannot be written), or in which every pass failed
// (an empty input folder), leaves every list and PLY file of the earlier run byte for byte
// and no file of its own: a run without --ply does not remove the earlier PLY files then.
TEST_F(LumistripE2E, StoppedOrEmptyRunLeavesTheEarlierListsAsTheyWere) {
  struct Case {
    const char *name;
    const char *args;
    const char *fullList;   // a list that is a link to /dev/full, or null
    const char *folderAt;   // a list replaced by a folder, or null
    bool emptyInput;
    std::string errTail;
  } cases[] = {
      {"combined list fails at the end", "", "pontos.txt", nullptr, false,
       "ERRO: falha ao gravar \"pontos.txt\": " + reason(ENOSPC) + ".\n"},
      {"pass 150 fails", "", "pontos_150.txt", nullptr, false,
       "ERRO: falha ao gravar \"pontos_150.txt\": " + reason(ENOSPC) + ".\n"},
      {"no photograph at all", "", nullptr, nullptr, true,
       "ERRO: 12 de 12 passagens falharam.\nERRO: nenhuma lista de pontos foi substituida.\n"},
      {"--ply, pass 150's list fails", "--ply", "pontos_150.txt", nullptr, false,
       "ERRO: falha ao gravar \"pontos_150.txt\": " + reason(ENOSPC) + ".\n"},
      {"--ply, pass 150's PLY file fails", "--ply", "pontos_150.ply", nullptr, false,
       "ERRO: falha ao gravar \"pontos_150.ply\": " + reason(ENOSPC) + ".\n"},
      {"--ply, the combined PLY file fails", "--ply", "pontos.ply", nullptr, false,
       "ERRO: falha ao gravar \"pontos.ply\": " + reason(ENOSPC) + ".\n"},
      {"--ply, pass 90's PLY file cannot be created", "--ply", nullptr, "pontos_90.ply", false,
       "ERRO: nao foi possivel criar \"pontos_90.ply\": " + reason(EISDIR) + ".\n"},
      {"--ply, no photograph at all", "--ply", nullptr, nullptr, true,
       "ERRO: 12 de 12 passagens falharam.\nERRO: nenhuma lista de pontos foi substituida.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    if (c.emptyInput)
      std::filesystem::create_directory(run / "cavalo");
    else
      std::filesystem::create_directory_symlink(work / "cavalo", run / "cavalo");
    writeEarlierLists(run.path);
    if (c.fullList) {
      std::filesystem::remove(run / c.fullList);
      std::filesystem::create_symlink("/dev/full", run / c.fullList);
    }
    if (c.folderAt) {
      std::filesystem::remove(run / c.folderAt);
      std::filesystem::create_directory(run / c.folderAt);
    }
    const std::map<std::string, Bytes> before = folderBytes(run.path);
    RunResult r = runLumistrip(run.path, c.args);
    EXPECT_EQ(1, r.status);
    ASSERT_GE(r.err.size(), c.errTail.size());
    EXPECT_EQ(c.errTail, r.err.substr(r.err.size() - c.errTail.size())) << r.err;
    EXPECT_TRUE(before == folderBytes(run.path));
  }
}

// A list that is a symbolic link is replaced at its target, beside which the temporary
// file is made; the link keeps working.
TEST_F(LumistripE2E, LinkedListsAreReplacedAtTheirTargets) {
  TempDir elsewhere;
  std::filesystem::create_directory(work / "kept");
  writeFile(work / "kept/all.txt", Bytes(7, 'k'));
  std::filesystem::create_symlink("kept/all.txt", work / "pontos.txt");
  std::filesystem::create_symlink(elsewhere / "thirty.txt", work / "pontos_30.txt");
  writeFile(elsewhere / "thirty.txt", Bytes(7, 'k'));
  std::filesystem::create_symlink(elsewhere / "sixty.txt", work / "pontos_60.txt");  // dangling
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(0, r.status) << r.err;
  for (const char *link : {"pontos.txt", "pontos_30.txt", "pontos_60.txt"})
    EXPECT_TRUE(std::filesystem::is_symlink(work / link)) << link;
  EXPECT_EQ((size_t)(12 * DS_CROSSINGS), readLines(work / "kept/all.txt").size());
  EXPECT_EQ(readLines(passList(work.path, 0)), readLines(elsewhere / "thirty.txt"));
  EXPECT_EQ(readLines(passList(work.path, 0)), readLines(elsewhere / "sixty.txt"));
  EXPECT_EQ(1u, folderBytes(work / "kept").size());
  EXPECT_EQ(2u, folderBytes(elsewhere.path).size());
}

// A photograph that is a FIFO without a writer fails its pass at once instead of blocking
// the run for ever.
TEST_F(LumistripE2E, FifoPhotographFailsItsPassAndTheRunEnds) {
  const std::string fifo = photoName(0, 2, 120);
  std::filesystem::remove(work / fifo);
  ASSERT_EQ(0, mkfifo((work / fifo).c_str(), 0644));
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expectedConsole(false), r.out);
  EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + fifo +
                "\": nao e um arquivo comum.\nERRO: 1 de 12 passagens falharam.\n",
            r.err);
}

// A console that cannot be written to is a failed run.
TEST_F(LumistripE2E, FullConsoleFailsTheRun) {
  RunResult r = runLumistrip(work.path, "", "/dev/full");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ERRO: falha ao escrever na saida padrao: " + reason(ENOSPC) + ".\n", r.err);
  EXPECT_EQ((size_t)(12 * DS_CROSSINGS), readLines(work / "pontos.txt").size());
}

// Photographs in which nothing decodes give a successful run without a point: said once
// per angle and once for the run.
TEST_F(LumistripE2E, RunWithoutAnyPointWarns) {
  const std::string grey = work / "grey.bmp";
  writeFile(grey, bmpBytes(DS_WIDTH, DS_HEIGHT, Bytes((size_t)DS_WIDTH * DS_HEIGHT * 3, 90)));
  for (const auto &e : std::filesystem::directory_iterator(work / "cavalo")) {
    std::filesystem::remove(e.path());
    std::filesystem::create_hard_link(grey, e.path());
  }
  std::filesystem::remove(grey);
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expectedConsole(true), r.out);
  std::string want;
  for (int a = 0; a <= 330; a += 30) want += "AVISO: nenhum ponto no angulo " + std::to_string(a) + ".\n";
  EXPECT_EQ(want + "AVISO: nenhum ponto em toda a execucao.\n", r.err);
  EXPECT_EQ(0u, readFile(work / "pontos.txt").size());
}

// A diagnostic image that cannot be written has a summary line of its own; the passes and
// their points are whole.
TEST_F(LumistripE2E, FailedDiagnosticImageIsNotAFailedPass) {
  std::filesystem::create_directory(work / "output");
  std::filesystem::create_directory(work / "output/cam2h_60.bmp");
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expectedConsole(false), r.out);
  EXPECT_EQ("imgWriteBMP: cannot create output/cam2h_60.bmp: " + reason(EISDIR) +
                "\nERRO: imagens de diagnostico nao gravadas em 1 de 12 passagens.\n",
            r.err);
  EXPECT_EQ((size_t)(12 * DS_CROSSINGS), readLines(work / "pontos.txt").size());
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines(passList(work.path, 60)).size());
}

TEST_F(LumistripE2E, OutputFolderOptsInToSixDiagnosticImagesPerAngle) {
  std::filesystem::create_directory(work / "output");
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expectedConsole(true), r.out);
  int images = 0;
  for (const auto &entry : std::filesystem::directory_iterator(work / "output")) {
    (void)entry;
    images++;
  }
  EXPECT_EQ(72, images);
  for (const char *name : {"cam1v_0.bmp", "cam1h_30.bmp", "cam1_points_60.bmp", "cam2v_90.bmp",
                           "cam2h_300.bmp", "cam2_points_330.bmp"}) {
    SCOPED_TRACE(name);
    Image *img = imgReadBMP((work / "output/" + name).c_str());
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(DS_WIDTH, img->width);
    EXPECT_EQ(DS_HEIGHT, img->height);
    imgDestroy(img);
  }
}

std::vector<std::string> listNames() {
  std::vector<std::string> names = {"pontos.txt"};
  for (int a = 0; a <= 330; a += 30) names.push_back("pontos_" + std::to_string(a) + ".txt");
  return names;
}

// The built-in rig, printed and read back, and the folders: the same bytes as the run
// without options.
TEST_F(LumistripE2E, PrintedRigAndFoldersGiveTheSameLists) {
  RunResult plain = runLumistrip(work.path);
  ASSERT_EQ(0, plain.status);
  RunResult printed = runLumistrip(work.path, "--print-rig");
  ASSERT_EQ(0, printed.status);
  EXPECT_EQ("", printed.err);
  writeFile(work / "rig.json", Bytes(printed.out.begin(), printed.out.end()));
  // A folder made for the lists, its name with a '%' that a format would take for its own.
  TempDir elsewhere;
  RunResult rig = runLumistrip(elsewhere.path, "--rig '" + (work / "rig.json") + "' --in '" + (work / "cavalo") +
                                                   "' --out 'lists/%d'");
  EXPECT_EQ(0, rig.status);
  EXPECT_EQ("", rig.err);
  EXPECT_EQ(plain.out, rig.out);
  for (const std::string &name : listNames()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fileExists(elsewhere / name));
    EXPECT_EQ(readFile(work / name), readFile(elsewhere / ("lists/%d/" + name)));
  }
}

// A PLY file as lumistrip writes it: the header's text, then per point x, y, z and red,
// green, blue.
struct PlyPoints {
  std::string header;
  std::vector<float> xyz;
  std::vector<unsigned char> rgb;
};

std::string plyHeader(size_t count) {
  return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) +
         "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
         "property uchar green\nproperty uchar blue\nend_header\n";
}

// The records after the header, as many as its count says; false when the bytes do not end
// with the last of them.
bool readPly(const std::string &path, PlyPoints *ply) {
  const Bytes b = readFile(path);
  const std::string text(b.begin(), b.end());
  const size_t end = text.find("end_header\n");
  const size_t countAt = text.find("element vertex ");
  if (end == std::string::npos || countAt == std::string::npos) return false;
  ply->header = text.substr(0, end + 11);
  const size_t count = std::stoul(text.substr(countAt + 15));
  if (b.size() != ply->header.size() + 15 * count) return false;
  for (size_t i = 0; i < count; i++) {
    const unsigned char *r = &b[ply->header.size() + 15 * i];
    for (int a = 0; a < 3; a++) {
      const uint32_t u = r[4 * a] | r[4 * a + 1] << 8 | r[4 * a + 2] << 16 | (uint32_t)r[4 * a + 3] << 24;
      float f;
      memcpy(&f, &u, sizeof f);
      ply->xyz.push_back(f);
    }
    ply->rgb.insert(ply->rgb.end(), r + 12, r + 15);
  }
  return true;
}

std::string plyName(int angle) {
  return angle < 0 ? "pontos.ply" : "pontos_" + std::to_string(angle) + ".ply";
}

// --ply writes beside each list a PLY file of the same points in the same order (the float
// nearest each, in the pass's and in the combined frame), coloured from camera 1's slide-1
// vertical pair at each point's pixel, the brightest channel of the scan brought to 255;
// the console and the lists stay byte for byte those of the run without --ply, which
// writes no PLY file. Open3D reads the combined file as written.
TEST_F(LumistripE2E, PlyFilesHoldTheListsPointsInColour) {
  // Camera 1's slide-1 vertical pair tinted (the same at every angle): each crossing gets a
  // colour of its own, and any other photograph would give another one.
  const Bytes positive = dataSetPhoto(0, true), negative = dataSetPhoto(1, true);
  writeFile(work / "positive.bmp", positive);
  writeFile(work / "negative.bmp", negative);
  for (int a = 0; a <= 330; a += 30)
    for (int p = 0; p < 2; p++) {
      std::filesystem::remove(work / photoName(0, p, a));
      std::filesystem::create_hard_link(work / (p ? "negative.bmp" : "positive.bmp"),
                                        work / photoName(0, p, a));
    }
  // The colour of point n of any pass (a failed pass has none) and the scan's gain: 255 over
  // the brightest channel of the brightest point.
  double colour[DS_CROSSINGS][3], brightest = 0;
  for (int n = 0; n < DS_CROSSINGS; n++) {
    bmpMeanColour(positive, negative, DS_CROSSING_PIXELS[n].x, DS_CROSSING_PIXELS[n].y, colour[n]);
    brightest = std::max(brightest, *std::max_element(colour[n], colour[n] + 3));
  }
  const double gain = 255 / brightest;
  struct Case {
    const char *name;
    std::string args;
    const char *folder;   // where the lists go
    std::string missing;  // a photograph removed, or empty
    int status;
  } cases[] = {
      {"working folder", "", ".", "", 0},
      {"output folder with a '%'", "--out 'o/%d'", "o/%d", "", 0},
      {"pass 60 fails", "", ".", photoName(1, 6, 60), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir plain, ply;
    for (const TempDir *dir : {&plain, &ply}) {
      copyDataSet(work / "cavalo", *dir / "cavalo");
      if (!c.missing.empty()) std::filesystem::remove(*dir / c.missing);
    }
    RunResult withoutPly = runLumistrip(plain.path, c.args);
    RunResult withPly = runLumistrip(ply.path, c.args + " --ply");
    EXPECT_EQ(c.status, withoutPly.status);
    EXPECT_EQ(c.status, withPly.status);
    EXPECT_EQ(withoutPly.out, withPly.out);
    EXPECT_EQ(withoutPly.err, withPly.err);
    const std::string plainOut = plain / c.folder, out = ply / c.folder;
    EXPECT_EQ(13u, folderBytes(plainOut).size());  // the lists, and no PLY file
    EXPECT_EQ(26u, folderBytes(out).size());       // no temporary file either
    size_t combinedAt = 0;  // the pass's first point in pontos.ply
    PlyPoints combinedPly;
    ASSERT_TRUE(readPly(out + "/pontos.ply", &combinedPly));
    for (int a = 0; a <= 330; a += 30) {
      SCOPED_TRACE(a);
      EXPECT_EQ(readFile(passList(plainOut, a)), readFile(passList(out, a)));
      const std::vector<std::string> pass = readLines(passList(out, a));
      const std::vector<std::string> combined = readLines(out + "/pontos.txt");
      PlyPoints passPly;
      ASSERT_TRUE(readPly(out + "/" + plyName(a), &passPly));
      EXPECT_EQ(plyHeader(pass.size()), passPly.header);
      ASSERT_EQ(3 * pass.size(), passPly.xyz.size());
      ASSERT_LE(3 * (combinedAt + pass.size()), combinedPly.xyz.size());
      for (size_t n = 0; n < pass.size(); n++) {
        SCOPED_TRACE(n);
        for (const auto &[lines, file, at] :
             {std::make_tuple(&pass, &passPly, n), std::make_tuple(&combined, &combinedPly, combinedAt + n)}) {
          double t[3];
          ASSERT_EQ(3, sscanf((*lines)[at].c_str(), "%lf %lf %lf", &t[0], &t[1], &t[2]));
          for (int k = 0; k < 3; k++)
            // Six decimals against the nearest float of the same double.
            EXPECT_NEAR(t[k], file->xyz[3 * at + k], 5.000001e-7 + std::fabs(t[k]) * 0x1p-24);
          for (int k = 0; k < 3; k++)
            EXPECT_NEAR(std::min(255.0, colour[n][k] * gain), file->rgb[3 * at + k], 0.5 + 1e-3);
        }
      }
      combinedAt += pass.size();
    }
    EXPECT_EQ(plyHeader(combinedAt), combinedPly.header);
    EXPECT_EQ(readFile(plainOut + "/pontos.txt"), readFile(out + "/pontos.txt"));
    EXPECT_EQ(255, *std::max_element(combinedPly.rgb.begin(), combinedPly.rgb.end()));

    if (c.status != 0 || c.folder != std::string(".")) continue;
    // Open3D's reader against the points and colours read above.
    FILE *e = fopen((ply / "expected.txt").c_str(), "w");
    ASSERT_NE(nullptr, e);
    for (size_t i = 0; i < combinedPly.rgb.size() / 3; i++)
      fprintf(e, "%.9g %.9g %.9g %d %d %d\n", combinedPly.xyz[3 * i], combinedPly.xyz[3 * i + 1],
              combinedPly.xyz[3 * i + 2], combinedPly.rgb[3 * i], combinedPly.rgb[3 * i + 1],
              combinedPly.rgb[3 * i + 2]);
    ASSERT_EQ(0, fclose(e));
    const std::string cmd = std::string(OPEN3D_PYTHON) + " '" + OPEN3D_CHECK + "' '" + out +
                            "/pontos.ply' '" + (ply / "expected.txt") + "' > '" +
                            (ply / "open3d.txt") + "' 2>&1";
    EXPECT_EQ(0, system(cmd.c_str())) << readText(ply / "open3d.txt");
    EXPECT_NE(std::string::npos, readText(ply / "open3d.txt").find("48 points and colours as written"))
        << readText(ply / "open3d.txt");
  }
}

// The dense run's PLY files hold its lists' points, each in the colour of camera 1's
// slide-1 pair where camera 1 saw it, and --ply changes nothing else.
TEST_F(LumistripE2E, DensePlyFilesHoldTheDenseListsPoints) {
  TempDir plain, ply;
  for (const TempDir *dir : {&plain, &ply}) copyDataSet(work / "cavalo", *dir / "cavalo");
  RunResult withoutPly = runLumistrip(plain.path, "--dense");
  RunResult withPly = runLumistrip(ply.path, "--dense --ply");
  // Both cameras see the same small pictures: most matches disagree on the horizontal code,
  // so every pass is told implausible; the files are written all the same.
  ASSERT_EQ(DRV_STATUS_IMPLAUSIBLE, withPly.status) << withPly.err;
  EXPECT_EQ(withoutPly.out, withPly.out);
  EXPECT_EQ(withoutPly.err, withPly.err);
  PlyPoints combinedPly;
  ASSERT_TRUE(readPly(ply / "pontos.ply", &combinedPly));
  EXPECT_EQ(readFile(plain / "pontos.txt"), readFile(ply / "pontos.txt"));
  const std::vector<std::string> combined = readLines(ply / "pontos.txt");
  ASSERT_GT(combined.size(), 0u);
  EXPECT_EQ(plyHeader(combined.size()), combinedPly.header);
  ASSERT_EQ(3 * combined.size(), combinedPly.xyz.size());
  for (size_t n = 0; n < combined.size(); n++) {
    double t[3];
    ASSERT_EQ(3, sscanf(combined[n].c_str(), "%lf %lf %lf", &t[0], &t[1], &t[2]));
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(t[k], combinedPly.xyz[3 * n + k], 5.000001e-7 + std::fabs(t[k]) * 0x1p-24) << n;
  }
  for (int a = 0; a <= 330; a += 30) {
    SCOPED_TRACE(a);
    EXPECT_EQ(readFile(passList(plain.path, a)), readFile(passList(ply.path, a)));
    PlyPoints passPly;
    ASSERT_TRUE(readPly(ply / plyName(a), &passPly));
    EXPECT_EQ(plyHeader(readLines(passList(ply.path, a)).size()), passPly.header);
  }
  // Every point lies on a lit stripe: none is black, and the gain puts the brightest at 255.
  for (size_t n = 0; n < combined.size(); n++)
    EXPECT_GT(combinedPly.rgb[3 * n] + combinedPly.rgb[3 * n + 1] + combinedPly.rgb[3 * n + 2], 0) << n;
  EXPECT_EQ(255, *std::max_element(combinedPly.rgb.begin(), combinedPly.rgb.end()));
}

// The pid of a process that has ended.
long goneProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return (long)child;
}

// The next run settles what a killed run left, whatever it then does, also when it is
// refused for its rig file or its input folder: the killed run's replacement (here with its
// journal emptied, as a power cut may leave it: settled from the files) is undone and said
// so, and its temporary and kept files go.
TEST_F(LumistripE2E, RefusedRunSettlesWhatAKilledRunLeft) {
  const struct {
    const char *name, *args;
    int status;
    std::string refusal;
  } cases[] = {
      {"rig file that cannot be read", "--rig nowhere.json", 2,
       "lumistrip: rig file \"nowhere.json\": cannot be read (" + reason(ENOENT) + ")\n"},
      {"no input folder", "--in nowhere", 1, "ERRO: pasta \"nowhere\" nao encontrada.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    writeEarlierLists(run.path);
    const std::map<std::string, Bytes> before = folderBytes(run.path);
    // The killed run had put pontos_30.txt in place, not yet pontos.txt; pontos_60.txt's new
    // file was waiting.
    const std::string pid = std::to_string(goneProcess());
    std::filesystem::rename(run / "pontos_30.txt", run / (".pontos_30.txt." + pid + ".anterior"));
    writeFile(run / "pontos_30.txt", Bytes(3, 'n'));
    std::filesystem::create_hard_link(run / "pontos.txt", run / (".pontos.txt." + pid + ".anterior"));
    writeFile(run / (".pontos.txt." + pid + ".0"), Bytes(3, 'n'));
    writeFile(run / (".pontos_60.txt." + pid + ".0"), Bytes(3, 'n'));
    writeFile(run / ".pontos.diario", Bytes());
    RunResult r = runLumistrip(run.path, c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("AVISO: a execucao anterior (processo " + pid +
                  ") parou ao substituir os arquivos e deixou o diario \".pontos.diario\" incompleto; pelos "
                  "arquivos que deixou, com 1 de 3 no lugar; a substituicao foi desfeita e os arquivos anteriores "
                  "voltaram.\n" + c.refusal,
              r.err);
    EXPECT_TRUE(before == folderBytes(run.path));
  }
}

TEST_F(LumistripE2E, BadRigFileStopsWithStatusTwoBeforeAnyList) {
  const CamRig builtIn = camBuiltInRig();
  FILE *f = fopen((work / "rig.json").c_str(), "w");
  ASSERT_NE(nullptr, f);
  rigWrite(f, &builtIn);
  fclose(f);
  std::string good = readText(work / "rig.json");
  auto variant = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const struct {
    const char *name;
    std::string text;  // empty: no file at all, or "fifo" or "folder"
    std::string err;
  } cases[] = {
      {"no file", "", "cannot be read (No such file or directory)"},
      {"not a rotation", variant("0.9681, 0, -0.250563", "0.9681, 0.5, -0.250563"),
       "field \"cameras[0].R\": not a rotation"},
      // Thirteen angles: the photographs stop at 330.
      {"more angles than photographs", variant("\"count\": 12", "\"count\": 13"),
       "field \"angles.count\": 13 angles, but no photograph of angle 360 in \"cavalo\""},
      // Rigs that parse but cannot be ran to success with NaN, inf or identical points.
      {"centre at 1e308", variant("\"C\": [51.7638, 50, 200]", "\"C\": [1e308, 50, 200]"),
       "field \"cameras[0].C\": puts the centre at a coordinate beyond 1e+09"},
      {"turntable point at 1e308", variant("\"point\": [0, 0, 0]", "\"point\": [0, 0, 1e308]"),
       "field \"turntable.point\": a coordinate beyond"},
      {"both cameras at one centre", variant("\"C\": [-51.7638, 50, 200]", "\"C\": [51.7638, 50, 200]"),
       "field \"cameras[1].C\": the cameras see the turntable point 0 degrees apart"},
      {"turntable behind the cameras", variant("\"point\": [0, 0, 0]", "\"point\": [0, 0, 1000]"),
       "field \"turntable.point\": not in front of camera 1"},
      {"lens that cannot be undone", variant("\"D\": [0, 0, 0, 0, 0]", "\"D\": [0, 0, 5, -5, 0]"),
       "field \"cameras[0].D\": the lens cannot be undone"},
      {"k1 = -5", variant("\"D\": [0, 0, 0, 0, 0]", "\"D\": [-5, 0, 0, 0, 0]"), "field \"cameras[0].D\": the lens"},
      {"fx = 5e-324", variant("[[927.0580085, 0, 512]", "[[5e-324, 0, 512]"),
       "field \"cameras[0].K\": the ray of pixel (0, 767) is not finite"},
      {"key given twice", variant("\"first\": 0,", "\"first\": 0, \"first\": 0,"),
       "field \"angles.first\": given twice"},
      // A rig of the cameras only scans one angle.
      {"cameras only, photographs of twelve angles", good.substr(0, good.find(",\n  \"turntable\"")) + "\n}\n",
       "no \"turntable\" (a rig of the cameras only scans one angle), but \"cavalo\" holds photographs of 12 angles "
       "(0, 30, 60, ...); lumicalib --rig"},
      // Never waited for.
      {"a FIFO", "fifo", "cannot be read (a FIFO, not a regular file)"},
      {"a folder", "folder", "cannot be read (a folder, not a file)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    std::filesystem::create_directory_symlink(work / "cavalo", run / "cavalo");
    if (c.text == "fifo") {
      ASSERT_EQ(0, mkfifo((run / "bad.json").c_str(), 0600));
    } else if (c.text == "folder") {
      std::filesystem::create_directory(run / "bad.json");
    } else if (!c.text.empty()) {
      writeFile(run / "bad.json", Bytes(c.text.begin(), c.text.end()));
    }
    RunResult r = runLumistrip(run.path, "--rig bad.json --out lists");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find("lumistrip: rig file \"bad.json\": " + c.err)) << r.err;
    EXPECT_FALSE(fileExists(run / "lists"));
    EXPECT_FALSE(fileExists(run / "pontos.txt"));
  }
}

// A rig of the cameras only (lumicalib without turntable photographs) scans the one angle
// its photographs have, and its combined list is that angle's, not turned.
TEST_F(LumistripE2E, CamerasOnlyRigScansItsOneAngle) {
  const CamRig builtIn = camBuiltInRig();
  FILE *f = fopen((work / "full.json").c_str(), "w");
  ASSERT_NE(nullptr, f);
  rigWrite(f, &builtIn);
  fclose(f);
  const std::string full = readText(work / "full.json");
  const std::string cameras = full.substr(0, full.find(",\n  \"turntable\"")) + "\n}\n";
  TempDir run;
  writeFile(run / "cameras.json", Bytes(cameras.begin(), cameras.end()));
  std::filesystem::create_directory(run / "cavalo");
  for (const auto &e : std::filesystem::directory_iterator(work / "cavalo"))
    if (e.path().filename().string().find("Rotacao 090") != std::string::npos)
      std::filesystem::create_symlink(e.path(), run / "cavalo" / e.path().filename());
  RunResult r = runLumistrip(run.path, "--rig cameras.json");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("angulo 90")) << r.out;
  EXPECT_FALSE(fileExists(run / "pontos_0.txt"));
  EXPECT_GT(readText(run / "pontos_90.txt").size(), 0u);
  EXPECT_EQ(readText(run / "pontos_90.txt"), readText(run / "pontos.txt"));
}

TEST_F(LumistripE2E, OutputFolderThatCannotBeMadeStopsBeforeAnyList) {
  writeFile(work / "taken", Bytes(3, 'x'));  // a file where the folder would go
  RunResult r = runLumistrip(work.path, "--out taken/lists");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0u, r.err.find("ERRO: nao foi possivel criar a pasta \"taken/lists\" (")) << r.err;
  EXPECT_FALSE(fileExists(work / "pontos.txt"));
}

// ---- options ----

TEST_F(LumistripE2E, HelpAndUsageErrors) {
  RunResult help = runLumistrip(work.path, "--help");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.find("Usage: lumistrip"));
  for (const char *option : {"--dense", "--threads", "--margin", "--slide-tolerance", "--ray-gap", "--plane-distance"})
    EXPECT_NE(std::string::npos, help.out.find(option)) << option;
  EXPECT_FALSE(fileExists(work / "pontos.txt"));
  struct Case {
    const char *options, *named;
  } cases[] = {{"--bogus", "\"--bogus\""},
               {"--threads 3", "--threads"},
               {"--threads 1.5", "--threads"},
               {"--threads 0x2", "--threads"},
               {"--margin ' 12'", "--margin"},
               {"--margin x", "--margin"},
               {"--ray-gap -1", "--ray-gap"},
               {"--plane-distance 1e9", "--plane-distance"},
               // Outside where the filters work: the plane filter was silently off at 0 and
               // dropped every point at 1e-5; no gap or slide tolerance rejects every point.
               {"--plane-distance 0", "--plane-distance takes a number from 0.1 to 10, not \"0\""},
               {"--plane-distance 1e-5", "--plane-distance takes a number from 0.1 to 10"},
               {"--plane-distance 11", "--plane-distance takes a number from 0.1 to 10"},
               {"--ray-gap 0", "--ray-gap takes a number from 0.001 to 10"},
               {"--slide-tolerance 0", "--slide-tolerance takes a number from 0.3 to 10"},
               {"--margin 255", "--margin takes a whole number from 0 to 60"},
               {"--dense extra", "\"extra\""},
               {"--margin", "\"--margin\""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    RunResult r = runLumistrip(work.path, c.options);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find(c.named));
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_FALSE(fileExists(work / "pontos.txt"));
  }
}

// The lines of text that start with prefix.
std::string linesStartingWith(const std::string &text, const std::string &prefix) {
  std::string out, line;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.rfind(prefix, 0) == 0) out += line;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST_F(LumistripE2E, DenseRunKeepsTheConsoleAndCountsPerAngle) {
  RunResult r = runLumistrip(work.path, "--dense");
  // The small data set shows both cameras the same pictures: 96 % of each pass's matches
  // disagree on the horizontal code, so each pass is implausible, and the run ends with
  // that status and a summary in place of the closing line.
  EXPECT_EQ(DRV_STATUS_IMPLAUSIBLE, r.status);
  EXPECT_EQ(expectedConsole(false), r.out);
  // One line per angle on the error stream and one warning, and no too-far lines anywhere.
  for (int a = 0; a <= 330; a += 30) {
    const std::string start = "angulo " + std::to_string(a) + ": ";
    EXPECT_EQ(1u, std::count(r.err.begin(), r.err.end(), '\n') > 0 &&
                      linesStartingWith(r.err, start).size() > start.size())
        << a;
    EXPECT_NE(std::string::npos, linesStartingWith(r.err, "AVISO: " + start).find("pontos candidatos rejeitados")) << a;
  }
  EXPECT_NE(std::string::npos, r.err.find("AVISO: 12 de 12 passagens sem pontos plausiveis"));
  EXPECT_EQ(25, std::count(r.err.begin(), r.err.end(), '\n'));
  EXPECT_EQ(std::string::npos, r.out.find("RAIOS"));
  for (int a = 0; a <= 330; a += 30) EXPECT_TRUE(fileExists(passList(work.path, a)));
  EXPECT_TRUE(fileExists(work / "pontos.txt"));
}

// Missing photographs, photographs of another size and unwritable lists fail a dense run
// with the default run's words, status and lists.
TEST_F(LumistripE2E, DenseRunFailsAsTheDefaultRunDoes) {
  std::filesystem::remove(work / photoName(0, 1, 0));
  std::filesystem::remove(work / photoName(1, 6, 60));
  writeFile(work / photoName(0, 3, 300), bmpBytes(2, 2, Bytes(12, 9)));
  RunResult plain = runLumistrip(work.path);
  RunResult dense = runLumistrip(work.path, "--dense");
  EXPECT_EQ(1, dense.status);
  EXPECT_EQ(plain.out, dense.out);
  EXPECT_EQ(plain.err, linesStartingWith(dense.err, "ERRO"));
  for (int a : {0, 60, 300}) EXPECT_EQ(0u, readLines(passList(work.path, a)).size()) << a;
  for (std::string list : {"pontos.txt", "pontos_150.txt"}) {
    SCOPED_TRACE(list);
    TempDir run;
    std::filesystem::create_directory_symlink(work / "cavalo", run / "cavalo");
    std::filesystem::create_symlink("/dev/full", run / list);
    // The dense run writes more, so its full buffer may tell earlier: the same last words.
    RunResult d = runLumistrip(run.path, "--dense");
    const std::string last = "ERRO: falha ao gravar \"" + list + "\": " + reason(ENOSPC) + ".\n";
    EXPECT_EQ(1, d.status);
    EXPECT_EQ(std::string::npos, d.out.find("sucesso"));
    ASSERT_GE(d.err.size(), last.size());
    EXPECT_EQ(last, d.err.substr(d.err.size() - last.size()));
  }
}

// One thread or two: the same console, the same messages in the same order, the same
// lists, in both modes (the data set broken so that there are messages to order).
TEST_F(LumistripE2E, ThreadCountsChangeNothing) {
  std::filesystem::remove(work / photoName(0, 5, 90));
  std::filesystem::remove(work / photoName(1, 2, 90));
  std::filesystem::remove(work / photoName(1, 0, 120));
  for (const char *mode : {"", "--dense"}) {
    SCOPED_TRACE(mode);
    RunResult r[2];
    std::vector<Bytes> lists[2];
    for (int t = 0; t < 2; t++) {
      r[t] = runLumistrip(work.path, std::string(mode) + " --threads " + std::to_string(t + 1));
      lists[t].push_back(readFile(work / "pontos.txt"));
      for (int a = 0; a <= 330; a += 30) lists[t].push_back(readFile(passList(work.path, a)));
    }
    EXPECT_EQ(r[0].status, r[1].status);
    EXPECT_EQ(r[0].out, r[1].out);
    EXPECT_EQ(r[0].err, r[1].err);
    EXPECT_TRUE(lists[0] == lists[1]);
  }
}

}  // namespace

// Cameras that write PNG: every photograph converted (ImageMagick picks each PNG's kind)
// gives the same console and the same lists, byte for byte, in the default and the dense
// run; a PNG that is broken, cut short or of the wrong size fails its pass as a broken BMP
// does, named with the reason. One whose header claims a huge picture is refused from the
// header, within a memory limit far below what the picture would take.
TEST_F(LumistripE2E, PngPhotographsStandInForMissingBmps) {
  const char *const modes[2] = {"", "--dense"};
  RunResult bmp[2];
  std::map<std::string, Bytes> lists[2];
  for (int m = 0; m < 2; m++) {
    // The small data set's dense run finds its passes implausible (status 3): the same
    // for both kinds of photograph.
    bmp[m] = runLumistrip(work.path, modes[m]);
    ASSERT_EQ(m == 0 ? 0 : 3, bmp[m].status) << bmp[m].err;
    lists[m] = folderBytes(work.path);
  }
  // The 192 names are eight files: each converted once, then copied (a case below breaks one).
  ASSERT_EQ(0, system(("cd '" + work.path + "/cavalo' && for f in *.bmp; do i=.$(stat -c %i \"$f\").png; " +
                       "[ -e $i ] || convert \"$f\" $i || exit 1; cp $i \"${f%.bmp}.png\" && rm \"$f\" || exit 1; " +
                       "done && rm -f .*.png").c_str()));
  for (int m = 0; m < 2; m++) {
    SCOPED_TRACE(modes[m]);
    RunResult png = runLumistrip(work.path, modes[m]);
    EXPECT_EQ(bmp[m].status, png.status) << png.err;
    EXPECT_EQ(bmp[m].out, png.out);
    EXPECT_EQ(bmp[m].err, png.err);
    EXPECT_TRUE(lists[m] == folderBytes(work.path));
  }

  const std::string victim = photoName(1, 6, 60);
  const std::string pngName = victim.substr(0, victim.size() - 4) + ".png";
  const struct {
    const char *name;
    std::string make;  // shell command run in the folder, on the PNG
    std::string err;   // the lines before the summary
  } cases[] = {
      {"not a PNG", "printf 'BM garbage' > '" + pngName + "'",
       "pngRead: not a PNG file.\nERRO: nao foi possivel ler a imagem \"" + pngName + "\".\n"},
      {"cut short",
       "head -c $(( $(stat -c %s '" + pngName + "') / 2 )) '" + pngName + "' > cut.png && mv cut.png '" + pngName + "'",
       "pngRead: truncated file.\nERRO: nao foi possivel ler a imagem \"" + pngName + "\".\n"},
      {"of the wrong size", "convert '" + pngName + "' -resize 50% small.png && mv small.png '" + pngName + "'",
       "ERRO: a imagem \"" + pngName + "\" tem 512 x 384 pixels; a camera espera 1024 x 768.\n"},
      // 69 bytes that claim 30000 x 30000 pixels (2.7 GB of pixels; valid chunks and CRCs).
      {"a header that claims 30000 x 30000",
       "printf '\\211\\120\\116\\107\\015\\012\\032\\012\\000\\000\\000\\015\\111\\110\\104\\122\\000\\000\\165"
       "\\060\\000\\000\\165\\060\\010\\002\\000\\000\\000\\351\\105\\157\\355\\000\\000\\000\\014\\111\\104"
       "\\101\\124\\170\\234\\143\\140\\240\\075\\000\\000\\000\\144\\000\\001\\206\\144\\074\\065\\000\\000"
       "\\000\\000\\111\\105\\116\\104\\256\\102\\140\\202' > '" + pngName + "'",
       "ERRO: a imagem \"" + pngName + "\" tem 30000 x 30000 pixels; a camera espera 1024 x 768.\n"},
  };
#ifdef __SANITIZE_ADDRESS__
  const std::string limit = "";  // the sanitizer reserves terabytes of address space
#else
  const std::string limit = "ulimit -v 1000000 && ";  // 1 GB
#endif
  const Bytes good = readFile(work / pngName);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(work / pngName, good);
    ASSERT_EQ(0, system(("cd '" + work.path + "' && " + c.make).c_str()));
    RunResult r = runLumistrip(work.path, "", ".stdout", limit);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err + "ERRO: 1 de 12 passagens falharam.\n", r.err);
  }
}
