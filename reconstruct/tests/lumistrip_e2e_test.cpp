// The real lumistrip binary on the small stripe data set: console, the thirteen point
// lists, the failing runs (a photograph missing, no input folder, a full disk), and the
// folders and rig file of the options.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver.h"
#include "rig.h"
#include "testkit.h"

namespace {

struct RunResult {
  int status;
  std::string out, err;
};

// args: shell words after the program's name.
RunResult runLumistrip(const std::string &dir, const std::string &args = "") {
  std::string cmd = "cd '" + dir + "' && '" LUMISTRIP_BINARY "' " + args + " > .stdout 2> .stderr";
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
    std::string text;  // empty: no file at all
    std::string err;
  } cases[] = {
      {"no file", "", "cannot be read (No such file or directory)"},
      {"not a rotation", variant("0.9681, 0, -0.250563", "0.9681, 0.5, -0.250563"),
       "field \"cameras[0].R\": not a rotation"},
      // Thirteen angles: the photographs stop at 330.
      {"more angles than photographs", variant("\"count\": 12", "\"count\": 13"),
       "field \"angles.count\": 13 angles, but no photograph of angle 360 in \"cavalo\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    std::filesystem::create_directory_symlink(work / "cavalo", run / "cavalo");
    if (!c.text.empty()) writeFile(run / "bad.json", Bytes(c.text.begin(), c.text.end()));
    RunResult r = runLumistrip(run.path, "--rig bad.json --out lists");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find("lumistrip: rig file \"bad.json\": " + c.err)) << r.err;
    EXPECT_FALSE(fileExists(run / "lists"));
    EXPECT_FALSE(fileExists(run / "pontos.txt"));
  }
}

TEST_F(LumistripE2E, OutputFolderThatCannotBeMadeStopsBeforeAnyList) {
  writeFile(work / "taken", Bytes(3, 'x'));  // a file where the folder would go
  RunResult r = runLumistrip(work.path, "--out taken/lists");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0u, r.err.find("ERRO: nao foi possivel criar a pasta \"taken/lists\" (")) << r.err;
  EXPECT_FALSE(fileExists(work / "pontos.txt"));
}

}  // namespace
