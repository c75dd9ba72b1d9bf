// The real lumistrip binary on the small stripe data set: console, the thirteen point
// lists, and the failing runs (a photograph missing, no input folder, a full disk).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver.h"
#include "testkit.h"

namespace {

struct RunResult {
  int status;
  std::string out, err;
};

RunResult runLumistrip(const std::string &dir, const std::string &options = "") {
  std::string cmd = "cd '" + dir + "' && '" LUMISTRIP_BINARY "' " + options + " > .stdout 2> .stderr";
  int raw = system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readText(dir + "/.stdout");
  r.err = readText(dir + "/.stderr");
  return r;
}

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
  void SetUp() override {
    std::filesystem::copy(source->path + "/cavalo", work / "cavalo",
                          std::filesystem::copy_options::recursive);
  }
};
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
  EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + missing +
                "\".\nERRO: 1 de 12 passagens falharam.\n",
            r.err);
  EXPECT_EQ(0u, readLines(passList(work.path, 60)).size());
  EXPECT_TRUE(fileExists(passList(work.path, 60)));
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines(passList(work.path, 90)).size());
  EXPECT_EQ((size_t)(11 * DS_CROSSINGS), readLines(work / "pontos.txt").size());
}

TEST_F(LumistripE2E, SummaryCountsFailedPassesNotFiles) {
  // Pass 0: a photograph of each camera missing; pass 300: camera 1's photographs differ
  // in size.
  std::filesystem::remove(work / photoName(0, 1, 0));
  std::filesystem::remove(work / photoName(1, 4, 0));
  writeFile(work / photoName(0, 3, 300), bmpBytes(2, 2, Bytes(12, 9)));
  RunResult r = runLumistrip(work.path);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(expectedConsole(false), r.out);
  char sizes[512];
  snprintf(sizes, sizeof sizes, "ERRO: imagens de tamanhos diferentes: \"%s\" (%d x %d) e \"%s\" (2 x 2).\n",
           photoName(0, 0, 300).c_str(), DS_WIDTH, DS_HEIGHT, photoName(0, 3, 300).c_str());
  EXPECT_EQ("ERRO: nao foi possivel ler a imagem \"" + photoName(0, 1, 0) +
                "\".\nERRO: nao foi possivel ler a imagem \"" + photoName(1, 4, 0) + "\".\n" +
                sizes + "ERRO: 2 de 12 passagens falharam.\n",
            r.err);
  EXPECT_EQ(0u, readLines(passList(work.path, 0)).size());
  EXPECT_EQ(0u, readLines(passList(work.path, 300)).size());
  EXPECT_EQ((size_t)(10 * DS_CROSSINGS), readLines(work / "pontos.txt").size());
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
    EXPECT_EQ("ERRO: falha ao gravar \"" + list + "\".\n", r.err);
  }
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
               {"--margin x", "--margin"},
               {"--ray-gap -1", "--ray-gap"},
               {"--plane-distance 1e9", "--plane-distance"},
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
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expectedConsole(true), r.out);
  // One line per angle on the error stream, and no too-far lines anywhere.
  for (int a = 0; a <= 330; a += 30) {
    const std::string start = "angulo " + std::to_string(a) + ": ";
    EXPECT_EQ(1u, std::count(r.err.begin(), r.err.end(), '\n') > 0 &&
                      linesStartingWith(r.err, start).size() > start.size())
        << a;
  }
  EXPECT_EQ(12, std::count(r.err.begin(), r.err.end(), '\n'));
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
    const std::string last = "ERRO: falha ao gravar \"" + list + "\".\n";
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
