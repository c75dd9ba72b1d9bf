// driver: the run's files put in place together, on the small stripe data set of testkit:
// a rename that fails, a kill between two renames and the next run that settles it, from
// its journal or, when that was lost, from the files; the earlier set's files that a run
// does not write, removed with its set; the signals that end a run, also while the files
// are put in place; a journal that cannot be removed (the replacement's calls made to fail
// or to kill through renamefault.h).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "reconstruct/driver.h"
#include "reconstruct/tests/renamefault.h"
#include "reconstruct/tests/testkit.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The run's files in the working folder ("pontos*", "malha*") and their bytes.
std::map<std::string, Bytes> runFiles() {
  std::map<std::string, Bytes> files;
  for (const auto &e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string()[0] != '.' && e.path().filename() != "cavalo" &&
        e.path().filename() != "vazio" && e.path().filename() != "elsewhere")
      files[e.path().filename().string()] = readFile(e.path());
  return files;
}

int hiddenCount(const char *dir = ".") {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    n += e.path().filename().string()[0] == '.';
  return n;
}

// The runs here take the built-in rig's first angles only: 0, 30 and 60.
const int RUN_ANGLES = 3;

// Lists and PLY files of an earlier run, each with bytes of its own.
void writeEarlierFiles() {
  writeFile("pontos.txt", Bytes(100, 'c'));
  writeFile("pontos.ply", Bytes(100, 'C'));
  for (int a = 0; a < 30 * RUN_ANGLES; a += 30) {
    writeFile("pontos_" + std::to_string(a) + ".txt", Bytes((size_t)(a + 1), (unsigned char)('a' + a / 30)));
    writeFile("pontos_" + std::to_string(a) + ".ply", Bytes((size_t)(a + 2), (unsigned char)('A' + a / 30)));
  }
}

// The data set, written once for every test here (runs only read it).
const std::string &dataSet() {
  static const TempDir source;
  static const bool written = (writeDataSet(source.path), true);
  (void)written;
  return source.path;
}

// A fresh folder with the data set (linked) and the earlier files, as the working folder.
struct RunFolder {
  TempDir dir;
  ScopedCwd cwd{dir.path};
  RunFolder() {
    copyDataSet(dataSet() + "/cavalo", dir.path + "/cavalo");
    std::filesystem::create_directory("vazio");
    writeEarlierFiles();
  }
};

struct RunResult {
  int status;
  std::string out, err;
};

RunResult runIn(const DrvOptions &o) {
  CaptureStdout();
  CaptureStderr();
  RunResult r;
  r.status = drvRun(&o);
  r.out = GetCapturedStdout();
  r.err = GetCapturedStderr();
  return r;
}

DrvOptions withPly(int ply, int angles = RUN_ANGLES) {
  DrvOptions o = drvDefaultOptions();
  o.rig.angleCount = angles;
  o.ply = ply;
  return o;
}

// Runs o in a child process with rename fault f; gives the child's wait status. Its error
// stream goes to err (a file), or nowhere.
int runInChild(const DrvOptions &o, const RenameFault &f, const char *err = "/dev/null") {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen(err, "w", stderr)) _exit(99);
    renameFaultSet(f);
    _exit(drvRun(&o));
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

// A rename that fails at the end of the run puts back every file already replaced and
// names the one that failed: every earlier file stays, lists and PLY files alike.
TEST(DrvRun, FailedRenameLeavesEveryEarlierFileAndSaysSo) {
  struct Case {
    const char *name;
    int ply;
    int failing;  // the rename call that fails
    std::string err;
  } cases[] = {
      // Without --ply the earlier PLY files were to go with the set: 4 lists and 4 removals.
      {"second rename", 0, 2,
       "ERRO: nao foi possivel substituir \"pontos_30.txt\": " + std::string(strerror(EACCES)) +
           ".\nERRO: arquivos ja substituidos e devolvidos a versao anterior: 1 de 8.\n"
           "ERRO: nenhuma lista de pontos foi substituida.\n"},
      {"--ply, the last rename", 1, 8,
       "ERRO: nao foi possivel substituir \"pontos.ply\": " + std::string(strerror(EACCES)) +
           ".\nERRO: arquivos ja substituidos e devolvidos a versao anterior: 7 de 8.\n"
           "ERRO: nenhuma lista de pontos foi substituida.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder f;
    const std::map<std::string, Bytes> before = runFiles();
    renameFaultSet(RenameFault{1ull << c.failing, EACCES, 0, 0, 0});
    const RunResult r = runIn(withPly(c.ply));
    renameFaultSet();
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_TRUE(before == runFiles());
    EXPECT_EQ(0, hiddenCount());
  }
}

// A run killed between two renames leaves a mixture and its journal; the next run finishes
// the replacement when every new file is there, or else undoes it, and says which. The
// next run here reads an empty folder and so writes
// nothing of its own. Without --ply the earlier PLY files go with the set.
TEST(DrvRun, NextRunSettlesAReplacementThatAKillInterrupted) {
  struct Case {
    const char *name;
    int ply;
    int killAt;          // the rename call before which the run is killed
    const char *lost;    // the new file removed before the next run, or null
    bool allNew;         // after the next run: every file new, else every file old
    const char *said;
  } cases[] = {
      {"killed after two renames", 0, 3, nullptr, true, "com 2 de 8 no lugar; a substituicao foi concluida"},
      {"killed after two renames, one new list lost", 0, 3, ".pontos_60.txt.", false,
       "com 2 de 8 no lugar; a substituicao foi desfeita e os arquivos anteriores voltaram"},
      {"--ply, killed between the lists and the PLY files", 1, 5, nullptr, true,
       "com 4 de 8 no lugar; a substituicao foi concluida"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder f;
    const std::map<std::string, Bytes> before = runFiles();
    const int status = runInChild(withPly(c.ply), RenameFault{0, 0, c.killAt, 0, 0});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_GT(hiddenCount(), 0);
    if (c.lost)
      for (const auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind(c.lost, 0) == 0 &&
            e.path().filename().string().find("anterior") == std::string::npos)
          std::filesystem::remove(e.path());
    DrvOptions next = withPly(c.ply);
    next.inputFolder = "vazio";
    const RunResult r = runIn(next);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.find("AVISO: a execucao anterior (processo ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(std::string(c.said) + ".\n")) << r.err;
    const std::map<std::string, Bytes> after = runFiles();
    for (const auto &file : before) {
      SCOPED_TRACE(file.first);
      const bool dropped = file.first.find(".ply") != std::string::npos && !c.ply;
      if (c.allNew && dropped) {
        EXPECT_EQ(0u, after.count(file.first));
        continue;
      }
      ASSERT_EQ(1u, after.count(file.first));
      EXPECT_EQ(!c.allNew, file.second == after.at(file.first));
      if (c.allNew && file.first.find(".txt") != std::string::npos) {
        const size_t lines = file.first == "pontos.txt" ? RUN_ANGLES * DS_CROSSINGS : DS_CROSSINGS;
        EXPECT_EQ(lines, readLines(file.first).size());
      }
    }
    EXPECT_EQ(c.allNew && !c.ply ? before.size() - (RUN_ANGLES + 1) : before.size(), after.size());
    EXPECT_EQ(0, hiddenCount());
  }
}

// A stage that makes no file and says so (the mesh stage when the scan gives no surface).
int failedStage(const RunNames *, const CamRig *, const PtsScan *, const size_t *, const PtsScan *const[2],
                const size_t *const[2], void *, OutFile[DRV_STAGE_FILES], int *opened, int *failed) {
  *opened = 0;
  *failed = 1;
  return 1;
}

// Every file that a run can write in its folder is one set: files of the earlier set that
// this run does not write (PLY files without --ply, mesh files of a stage that made none,
// lists of angles another rig had) go with it, named, and come back with the earlier files
// when the set fails; names that are not the set's, and files that are not plain ones,
// stay. A list that is a link is removed at its target; the link stays. The runs here
// take angle 0 only, over the earlier files of angles 0, 30 and 60.
TEST(DrvRun, EarlierFilesThatTheRunDoesNotWriteGoWithItsSet) {
  struct Case {
    const char *name;
    int ply;
    bool stage;                  // the stage that makes no mesh
    unsigned long long failing;  // renames that fail
    int status;
    std::vector<std::string> gone;  // after the run
    std::string said;
  } cases[] = {
      {"without --ply, a failed mesh", 0, true, 0, 1,
       {"pontos.ply", "pontos_0.ply", "pontos_30.ply", "pontos_60.ply", "pontos_30.txt", "pontos_60.txt", "malha.ply",
        "malha.stl", "pontos_15.txt", "elsewhere/kept.ply"},
       "AVISO: 10 arquivos de uma execucao anterior que esta nao gera foram removidos: \"malha.ply\", "
       "\"malha.stl\", \"pontos.ply\", \"pontos_0.ply\", \"pontos_15.txt\", \"pontos_30.ply\", "
       "\"pontos_30.txt\", \"pontos_60.ply\", \"pontos_60.txt\", \"pontos_90.ply\".\n"},
      {"with --ply", 1, false, 0, 0,
       {"pontos_30.ply", "pontos_60.ply", "pontos_30.txt", "pontos_60.txt", "malha.ply", "malha.stl", "pontos_15.txt",
        "elsewhere/kept.ply"},
       "AVISO: 8 arquivos de uma execucao anterior que esta nao gera foram removidos: \"malha.ply\", "
       "\"malha.stl\", \"pontos_15.txt\", \"pontos_30.ply\", \"pontos_30.txt\", \"pontos_60.ply\", "
       "\"pontos_60.txt\", \"pontos_90.ply\".\n"},
      {"without --ply, the combined list's rename fails", 0, false, 1ull << 2, 1, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder f;
    std::filesystem::create_directory("elsewhere");
    writeFile("malha.ply", Bytes(9, 'm'));
    writeFile("malha.stl", Bytes(9, 's'));
    writeFile("pontos_15.txt", Bytes(9, 'q'));          // of a rig with another step
    writeFile("elsewhere/kept.ply", Bytes(9, 'k'));
    std::filesystem::create_symlink("elsewhere/kept.ply", "pontos_90.ply");
    std::filesystem::create_symlink("/dev/null", "pontos_120.ply");  // not a plain file
    for (const char *other : {"pontos_007.txt", "pontos_1000.txt", "pontos_final.txt", "malha.obj", "notas.txt"})
      writeFile(other, Bytes(3, 'o'));
    std::map<std::string, Bytes> before = runFiles();
    before["elsewhere/kept.ply"] = readFile("elsewhere/kept.ply");
    DrvOptions o = withPly(c.ply, 1);
    if (c.stage) o.stage = DrvStage{failedStage, nullptr, 0};
    renameFaultSet(RenameFault{c.failing, EACCES, 0, 0, 0});
    const RunResult r = runIn(o);
    renameFaultSet();
    EXPECT_EQ(c.status, r.status) << r.err;
    if (!c.said.empty()) {
      EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
    } else {
      EXPECT_EQ(std::string::npos, r.err.find("removidos")) << r.err;
    }
    std::map<std::string, Bytes> after = runFiles();
    if (fileExists("elsewhere/kept.ply")) after["elsewhere/kept.ply"] = readFile("elsewhere/kept.ply");
    for (const auto &file : before) {
      SCOPED_TRACE(file.first);
      const bool gone = std::find(c.gone.begin(), c.gone.end(), file.first) != c.gone.end();
      EXPECT_EQ(!gone, after.count(file.first) == 1);
      // A failed set leaves every earlier file as it was.
      if (c.failing) {
        EXPECT_TRUE(file.second == after.at(file.first));
      }
    }
    for (const char *other : {"pontos_007.txt", "pontos_1000.txt", "pontos_final.txt", "malha.obj", "notas.txt"})
      EXPECT_EQ(Bytes(3, 'o'), readFile(other)) << other;
    EXPECT_TRUE(std::filesystem::is_symlink("pontos_90.ply"));
    EXPECT_TRUE(std::filesystem::is_symlink("pontos_120.ply"));
    EXPECT_EQ(0, hiddenCount());
    EXPECT_EQ(0, hiddenCount("elsewhere"));
  }
}

// A stage after the passes that opens its file and is then stopped by the signal in
// context (none for 0).
int stoppedStage(const RunNames *, const CamRig *, const PtsScan *, const size_t *, const PtsScan *const[2],
                 const size_t *const[2], void *context, OutFile files[DRV_STAGE_FILES], int *opened, int *) {
  if (!outOpen(&files[0], RUN_MESH_PLY, 1)) return 0;
  fputs("malha\n", files[0].f);
  *opened = 1;
  if (*(int *)context) raise(*(int *)context);
  return 1;
}

// SIGINT and SIGTERM while the files wait to be put in place remove every temporary file
// (lists, PLY files, the stage's file) and end the run as the signal would; the earlier
// files stay. A kill leaves them, and the next run removes them, also a default run that
// writes neither PLY files nor a mesh.
TEST(DrvRun, SignalRemovesTheRunsTemporaryFiles) {
  struct Case {
    int signal;
    int left;          // hidden files after the run: its temporary files
    bool nextDefault;  // the next run without --ply and without the stage
  } cases[] = {{SIGINT, 0, false},
               {SIGTERM, 0, false},
               {SIGKILL, 2 * (RUN_ANGLES + 1) + 1, false},
               {SIGKILL, 2 * (RUN_ANGLES + 1) + 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.nextDefault ? ", next run default" : ""));
    RunFolder f;
    const std::map<std::string, Bytes> before = runFiles();
    DrvOptions o = withPly(1);
    int sig = c.signal;
    o.stage = DrvStage{stoppedStage, &sig, 0};
    const int status = runInChild(o, RenameFault());
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(c.signal, WTERMSIG(status));
    EXPECT_TRUE(before == runFiles());
    EXPECT_EQ(c.left, hiddenCount());
    if (c.left) {
      sig = 0;
      const RunResult r = runIn(c.nextDefault ? withPly(0) : o);
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_EQ(0, hiddenCount());
    }
  }
}

// SIGINT or SIGTERM while the files are put in place puts back those already replaced,
// says so, and then ends the run as the signal would: the earlier files stay, as they do
// for a signal that comes before.
TEST(DrvRun, SignalWhileTheFilesArePutInPlaceLeavesTheEarlierOnes) {
  // SIGTERM takes the same road (outset's own test has both).
  RunFolder f;
  TempDir log;
  const std::map<std::string, Bytes> before = runFiles();
  // Angle 0 with its PLY file; the earlier files of angles 30 and 60 were to go.
  const int status = runInChild(withPly(1, 1), RenameFault{0, 0, 0, 3, SIGINT}, (log / "err").c_str());
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGINT, WTERMSIG(status));
  EXPECT_EQ("ERRO: interrompido (SIGINT) ao substituir os arquivos; os anteriores foram devolvidos.\n"
            "ERRO: arquivos ja substituidos e devolvidos a versao anterior: 3 de 8.\n"
            "ERRO: nenhuma lista de pontos foi substituida.\n",
            readText(log / "err"));
  EXPECT_TRUE(before == runFiles());
  EXPECT_EQ(0, hiddenCount());
}

// A journal that cannot be removed after the files are in place fails the run, named; the
// next run finds every file in place and removes it.
TEST(DrvRun, JournalThatCannotBeRemovedFailsTheRun) {
  RunFolder f;
  RenameFault fault;
  fault.failUnlink = ".pontos.diario";
  fault.error = EACCES;
  renameFaultSet(fault);
  // Angle 0 with its PLY file; the earlier files of angles 30 and 60 go.
  const RunResult r = runIn(withPly(1, 1));
  renameFaultSet();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string::npos, r.out.find("sucesso"));
  EXPECT_EQ("AVISO: 4 arquivos de uma execucao anterior que esta nao gera foram removidos: \"pontos_30.ply\", "
            "\"pontos_30.txt\", \"pontos_60.ply\", \"pontos_60.txt\".\n"
            "ERRO: os arquivos foram substituidos, mas o diario \".pontos.diario\" nao pode ser removido: " +
                std::string(strerror(EACCES)) + "; a proxima execucao o removera.\n",
            r.err);
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines("pontos.txt").size());
  EXPECT_EQ(1, hiddenCount());
  DrvOptions next = withPly(1, 1);
  next.inputFolder = "vazio";
  const RunResult n = runIn(next);
  EXPECT_EQ(0u, n.err.find("AVISO: a execucao anterior (processo " + std::to_string(getpid()) +
                           ") parou ao substituir os arquivos, com 8 de 8 no lugar; a substituicao foi concluida.\n"))
      << n.err;
  EXPECT_EQ((size_t)DS_CROSSINGS, readLines("pontos.txt").size());
  EXPECT_EQ(0, hiddenCount());
}

}  // namespace
