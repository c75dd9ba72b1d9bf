// outfile and outset: a list written beside its target and put in place whole, or never;
// a set of files put in place all or none, whatever rename fails or wherever a kill or a
// signal comes (renames made to fail or to kill through renamefault.h); the temporary
// files of a run that is gone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "reconstruct/outfile.h"
#include "reconstruct/outset.h"
#include "reconstruct/pass.h"
#include "reconstruct/tests/renamefault.h"
#include "reconstruct/tests/testkit.h"

namespace {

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
  for (int angle : {RUN_ALL_ANGLES, 0}) {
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

// ---- Sets ----

const int SET_FILES = 4;

std::string setName(const std::string &dir, int i) { return dir + "/f" + std::to_string(i) + ".txt"; }
std::string oldText(int i) { return "old " + std::to_string(i) + "\n"; }
std::string newText(int i) { return "new " + std::to_string(i) + "\n"; }

// A set of SET_FILES files in dir, opened and written but not put in place; earlier: the
// earlier run's files are there.
struct OpenSet {
  OutFile files[SET_FILES];
  OutFile *pointers[SET_FILES];
  OpenSet(const std::string &dir, bool earlier) {
    for (int i = 0; i < SET_FILES; i++) {
      const std::string text = oldText(i);
      if (earlier) writeFile(setName(dir, i), Bytes(text.begin(), text.end()));
      EXPECT_EQ(1, outOpen(&files[i], setName(dir, i).c_str(), 1));
      fputs(newText(i).c_str(), files[i].f);
      pointers[i] = &files[i];
    }
  }
};

// "old", "new" or "missing" when every file of the set is so, else "mixed".
std::string setState(const std::string &dir) {
  std::string state;
  for (int i = 0; i < SET_FILES; i++) {
    const std::string one = !fileExists(setName(dir, i))                ? "missing"
                            : readText(setName(dir, i)) == oldText(i) ? "old"
                            : readText(setName(dir, i)) == newText(i) ? "new"
                                                                        : "garbage";
    if (i > 0 && one != state) return "mixed";
    state = one;
  }
  return state;
}

// A rename that fails leaves every earlier file where it was: those already replaced are
// put back. When a put-back fails too, the journal stays and the next recovery undoes the
// rest; a journal that cannot be written replaces nothing.
TEST(OutSet, FailedRenamePutsBackWhatWasReplaced) {
  struct Case {
    const char *name;
    bool earlier;
    unsigned long long failing;  // rename calls that fail (bit n: call n)
    const char *journal;         // in the set's folder
    int failed, replaced, unrestored, journalError;
  } cases[] = {
      {"first rename fails", true, 1u << 1, ".diario", 0, 0, -1, 0},
      {"second rename fails", true, 1u << 2, ".diario", 1, 1, -1, 0},
      {"last rename fails", true, 1u << 4, ".diario", 3, 3, -1, 0},
      {"second fails, no earlier files", false, 1u << 2, ".diario", 1, 1, -1, 0},
      {"second fails and so does the put-back", true, 1u << 2 | 1u << 3, ".diario", 1, 1, 0, 0},
      {"the journal cannot be written", true, 0, "missing/.diario", -1, 0, -1, ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    OpenSet set(dir.path, c.earlier);
    const std::string journal = dir / c.journal;
    OutSetResult r;
    renameFaultSet(RenameFault{c.failing, EACCES, 0, 0, 0});
    EXPECT_EQ(0, outSetCommit(set.pointers, SET_FILES, journal.c_str(), &r));
    renameFaultSet();
    EXPECT_EQ(c.failed, r.failed);
    if (c.failed >= 0) {
      EXPECT_EQ(OUT_FAILED_REPLACE, set.files[c.failed].failure);
      EXPECT_EQ(EACCES, set.files[c.failed].error);
    }
    EXPECT_EQ(c.replaced, r.replaced);
    EXPECT_EQ(c.unrestored, r.unrestored);
    EXPECT_EQ(c.journalError, r.journalError);
    for (const OutFile &f : set.files) EXPECT_EQ('\0', f.temp[0]);
    if (c.unrestored >= 0) {
      EXPECT_EQ(EACCES, r.unrestoredError);
      EXPECT_EQ("mixed", setState(dir.path));
      EXPECT_TRUE(fileExists(journal));
      OutRecovery rec;
      ASSERT_EQ(1, outSetRecover(journal.c_str(), &rec));
      EXPECT_EQ(1, rec.found);
      EXPECT_EQ((long)getpid(), rec.pid);
      EXPECT_EQ(0, rec.finished);
      EXPECT_EQ(1, rec.replaced);
    }
    EXPECT_EQ(c.earlier ? "old" : "missing", setState(dir.path));
    EXPECT_TRUE(hiddenFiles(dir.path).empty());
  }
}

// The set's files in dir as a child process puts them in place, with rename fault f; gives
// the child's wait status.
int commitInChild(const std::string &dir, bool earlier, const RenameFault &f) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    OpenSet set(dir, earlier);
    outCatchSignals(1);
    renameFaultSet(f);
    OutSetResult r;
    _exit(outSetCommit(set.pointers, SET_FILES, (dir + "/.diario").c_str(), &r) ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

// The hidden file of the set whose name starts so.
std::string hiddenFile(const std::string &dir, const std::string &start) {
  for (const std::string &n : hiddenFiles(dir))
    if (n.rfind(start, 0) == 0 && n.find(OUT_BACKUP_SUFFIX) == std::string::npos) return dir + "/" + n;
  return "";
}

// A kill between two renames leaves a mixture and the journal; the next recovery finishes
// the replacement when every new file is there, else undoes it, and says which. A signal
// while the set is put in place waits for the last rename.
TEST(OutSet, KillBetweenRenamesIsFinishedOrUndoneByTheNextRecovery) {
  struct Case {
    const char *name;
    bool earlier;
    RenameFault fault;
    void (*tamper)(const std::string &dir);  // after the child ended
    int signal;                              // that ended the child
    const char *after;                       // the set after the child
    int found, finished, replaced;
    const char *recovered;                   // the set after the recovery
    bool stray;  // files that a cut journal no longer names are left for the next run
  } cases[] = {
      {"killed before the first rename", true, {0, 0, 1, 0, 0}, nullptr, SIGKILL, "old", 1, 1, 0, "new", false},
      {"killed after two renames", true, {0, 0, 3, 0, 0}, nullptr, SIGKILL, "mixed", 1, 1, 2, "new", false},
      {"killed after two renames, no earlier files", false, {0, 0, 3, 0, 0}, nullptr, SIGKILL, "mixed", 1, 1, 2,
       "new", false},
      {"killed after two renames, a new file lost", true, {0, 0, 3, 0, 0},
       [](const std::string &dir) { std::filesystem::remove(hiddenFile(dir, ".f3.txt.")); }, SIGKILL, "mixed", 1,
       0, 2, "old", false},
      {"killed after two renames, a new file lost, no earlier files", false, {0, 0, 3, 0, 0},
       [](const std::string &dir) { std::filesystem::remove(hiddenFile(dir, ".f3.txt.")); }, SIGKILL, "mixed", 1,
       0, 2, "missing", false},
      {"killed before the first rename, the journal cut short", true, {0, 0, 1, 0, 0},
       [](const std::string &dir) {
         std::filesystem::resize_file(dir + "/.diario", std::filesystem::file_size(dir + "/.diario") / 2);
       },
       SIGKILL, "old", 1, 0, 0, "old", true},
      {"SIGTERM at the second rename", true, {0, 0, 0, 2, SIGTERM}, nullptr, SIGTERM, "new", 0, 0, 0, "new", false},
      {"SIGINT at the first rename", true, {0, 0, 0, 1, SIGINT}, nullptr, SIGINT, "new", 0, 0, 0, "new", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int status = commitInChild(dir.path, c.earlier, c.fault);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(c.signal, WTERMSIG(status));
    EXPECT_EQ(c.after, setState(dir.path));
    if (c.tamper) c.tamper(dir.path);
    OutRecovery rec;
    ASSERT_EQ(1, outSetRecover((dir / ".diario").c_str(), &rec)) << rec.name << ": " << rec.error;
    EXPECT_EQ(c.found, rec.found);
    if (c.found) {
      EXPECT_EQ(c.finished, rec.finished);
      EXPECT_EQ(c.replaced, rec.replaced);
      EXPECT_EQ(SET_FILES, rec.files);
      EXPECT_GT(rec.pid, 0);
      EXPECT_NE((long)getpid(), rec.pid);
    }
    EXPECT_EQ(c.recovered, setState(dir.path));
    if (c.stray) {
      EXPECT_FALSE(hiddenFiles(dir.path).empty());
      for (int i = 0; i < SET_FILES; i++) {
        OutFile f;
        ASSERT_EQ(1, outOpen(&f, setName(dir.path, i).c_str(), 1));
        outDiscard(&f);
      }
    }
    EXPECT_TRUE(hiddenFiles(dir.path).empty());
  }
}

// A journal that is not one, or of a run that still goes on, is left alone.
TEST(OutSet, RecoveryLeavesWhatIsNotItsToSettle) {
  TempDir dir;
  OutRecovery rec;
  EXPECT_EQ(1, outSetRecover((dir / ".diario").c_str(), &rec));
  EXPECT_EQ(0, rec.found);
  writeFile(dir / ".diario", Bytes(10, 'x'));
  EXPECT_EQ(0, outSetRecover((dir / ".diario").c_str(), &rec));
  EXPECT_EQ(EINVAL, rec.error);
  EXPECT_EQ(dir / ".diario", rec.name);
  const std::string live = std::string("lumistrip-diario-1") + '\0' + std::to_string(getppid()) + '\0' + "0" + '\0' +
                           "fim" + '\0';
  writeFile(dir / ".diario", Bytes(live.begin(), live.end()));
  EXPECT_EQ(1, outSetRecover((dir / ".diario").c_str(), &rec));
  EXPECT_EQ(0, rec.found);
  EXPECT_TRUE(fileExists(dir / ".diario"));
}

// The pid of a process that has ended.
long goneProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return (long)child;
}

// Opening a list removes the temporary and kept files of that list left by a process that
// is gone, and nothing else.
TEST(OutFile, OpeningRemovesTheTemporariesOfAGoneRun) {
  const std::string gone = std::to_string(goneProcess()), live = std::to_string(getppid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".pontos_30.txt." + gone + ".0", true},
      {".pontos_30.txt." + gone + ".17", true},
      {".pontos_30.txt." + gone + ".anterior", true},
      {".pontos_30.txt." + live + ".0", false},
      {".pontos_30.txt." + gone + ".swp", false},
      {".pontos_30.txt." + gone + ".", false},
      {".pontos_60.txt." + gone + ".0", false},
      {".pontos_30.txt.x" + gone + ".0", false},
      {"pontos_30.txt." + gone + ".0", false},
  };
  TempDir dir;
  ScopedCwd cwd(dir.path);
  for (const auto &c : cases) writeFile(c.name, Bytes(3, 't'));
  OutFile list;
  ASSERT_EQ(1, outOpen(&list, "pontos_30.txt", 1));
  outDiscard(&list);
  for (const auto &c : cases) EXPECT_EQ(!c.removed, fileExists(c.name)) << c.name;
}

}  // namespace
