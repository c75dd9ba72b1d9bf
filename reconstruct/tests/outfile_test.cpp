// outfile and outset: a list written beside its target and put in place whole, or never;
// a set of files put in place all or none, whatever rename fails or wherever a kill or a
// signal comes (the replacement's calls made to fail or to kill through renamefault.h),
// whatever is left of its journal; the temporary files of a run that is gone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>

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
// An earlier file that the new set does not have.
std::string removedName(const std::string &dir) { return dir + "/r.txt"; }
std::string oldText(int i) { return "old " + std::to_string(i) + "\n"; }
std::string newText(int i) { return "new " + std::to_string(i) + "\n"; }

// What the earlier run left: the first `earlier` files of the set, and r.txt when removal.
struct Layout {
  int earlier;
  bool removal;
};
const Layout ALL_EARLIER = {SET_FILES, false}, NONE_EARLIER = {0, false};

// A set of SET_FILES files in dir, opened and written but not put in place, over the
// earlier run's files of layout; it removes r.txt when the earlier run left it.
struct OpenSet {
  OutFile files[SET_FILES];
  OutFile *pointers[SET_FILES];
  std::string removal;
  const char *removals[1];
  int removalCount = 0;
  OpenSet(const std::string &dir, const Layout &layout) {
    for (int i = 0; i < SET_FILES; i++) {
      const std::string text = oldText(i);
      if (i < layout.earlier) writeFile(setName(dir, i), Bytes(text.begin(), text.end()));
      EXPECT_EQ(1, outOpen(&files[i], setName(dir, i).c_str(), 1));
      fputs(newText(i).c_str(), files[i].f);
      pointers[i] = &files[i];
    }
    if (layout.removal) {
      const std::string text = oldText(SET_FILES);
      removal = removedName(dir);
      writeFile(removal, Bytes(text.begin(), text.end()));
      removals[removalCount++] = removal.c_str();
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

// "old" when dir holds the earlier run's files of layout byte for byte and nothing else of
// the set, "new" when it holds the new set and no removed file, else "mixed".
std::string wholeState(const std::string &dir, const Layout &layout) {
  bool isOld = true, isNew = true;
  for (int i = 0; i < SET_FILES; i++) {
    const bool there = fileExists(setName(dir, i));
    const std::string text = there ? readText(setName(dir, i)) : "";
    isOld = isOld && (i < layout.earlier ? there && text == oldText(i) : !there);
    isNew = isNew && there && text == newText(i);
  }
  if (layout.removal) {
    const bool there = fileExists(removedName(dir));
    isOld = isOld && there && readText(removedName(dir)) == oldText(SET_FILES);
    isNew = isNew && !there;
  }
  return isOld ? "old" : isNew ? "new" : "mixed";
}

// What the next run does first: the journal settled (from the files of the set's names
// when it cannot be read whole), then every file that a gone process left removed.
int nextRunSettles(const std::string &dir, OutRecovery *rec) {
  std::vector<std::string> names;
  for (int i = 0; i < SET_FILES; i++) names.push_back(setName(dir, i));
  names.push_back(removedName(dir));
  std::vector<const char *> pointers;
  for (const std::string &n : names) pointers.push_back(n.c_str());
  const int ok = outSetRecover((dir + "/.diario").c_str(), pointers.data(), (int)pointers.size(), rec);
  names.push_back(dir + "/.diario");
  pointers.push_back(names.back().c_str());
  if (ok) outRemoveStale(pointers.data(), (int)pointers.size());
  return ok;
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
    OpenSet set(dir.path, c.earlier ? ALL_EARLIER : NONE_EARLIER);
    const std::string journal = dir / c.journal;
    OutSetResult r;
    renameFaultSet(RenameFault{c.failing, EACCES, 0, 0, 0});
    EXPECT_EQ(0, outSetCommit(set.pointers, SET_FILES, nullptr, 0, journal.c_str(), &r));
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
      ASSERT_EQ(1, nextRunSettles(dir.path, &rec));
      EXPECT_EQ(1, rec.found);
      EXPECT_EQ((long)getpid(), rec.pid);
      EXPECT_EQ(0, rec.finished);
      EXPECT_EQ(1, rec.replaced);
    }
    EXPECT_EQ(c.earlier ? "old" : "missing", setState(dir.path));
    EXPECT_TRUE(hiddenFiles(dir.path).empty());
  }
}

// The set over layout in dir as a child process puts it in place, with fault f; gives the
// child's wait status.
int commitInChild(const std::string &dir, const Layout &layout, const RenameFault &f) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    OpenSet set(dir, layout);
    outCatchSignals(1);
    renameFaultSet(f);
    OutSetResult r;
    _exit(outSetCommit(set.pointers, SET_FILES, set.removals, set.removalCount, (dir + "/.diario").c_str(), &r) ? 0
                                                                                                              : 1);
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
// the replacement when every new file is there, else undoes it, and says which; a journal
// cut short is settled from the files, one of the earlier version as it was. A signal
// while the set is put in place puts the earlier files back, then acts.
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
  } cases[] = {
      {"killed before the first rename", true, {0, 0, 1, 0, 0}, nullptr, SIGKILL, "old", 1, 1, 0, "new"},
      {"killed after two renames", true, {0, 0, 3, 0, 0}, nullptr, SIGKILL, "mixed", 1, 1, 2, "new"},
      {"killed after two renames, no earlier files", false, {0, 0, 3, 0, 0}, nullptr, SIGKILL, "mixed", 1, 1, 2,
       "new"},
      {"killed after two renames, a new file lost", true, {0, 0, 3, 0, 0},
       [](const std::string &dir) { std::filesystem::remove(hiddenFile(dir, ".f3.txt.")); }, SIGKILL, "mixed", 1,
       0, 2, "old"},
      {"killed after two renames, a new file lost, no earlier files", false, {0, 0, 3, 0, 0},
       [](const std::string &dir) { std::filesystem::remove(hiddenFile(dir, ".f3.txt.")); }, SIGKILL, "mixed", 1,
       0, 2, "missing"},
      {"killed before the first rename, the journal cut short", true, {0, 0, 1, 0, 0},
       [](const std::string &dir) {
         std::filesystem::resize_file(dir + "/.diario", std::filesystem::file_size(dir + "/.diario") / 2);
       },
       SIGKILL, "old", 1, 0, 0, "old"},
      {"killed after two renames, the journal cut short", true, {0, 0, 3, 0, 0},
       [](const std::string &dir) {
         std::filesystem::resize_file(dir + "/.diario", std::filesystem::file_size(dir + "/.diario") / 2);
       },
       SIGKILL, "mixed", 1, 0, 2, "old"},
      {"killed after two renames, the journal of the earlier version", true, {0, 0, 3, 0, 0},
       [](const std::string &dir) {
         Bytes b = readFile(dir + "/.diario");
         ASSERT_EQ('2', b[strlen("lumistrip-diario-")]);
         b[strlen("lumistrip-diario-")] = '1';
         writeFile(dir + "/.diario", b);
       },
       SIGKILL, "mixed", 1, 1, 2, "new"},
      {"SIGTERM at the second rename", true, {0, 0, 0, 2, SIGTERM}, nullptr, SIGTERM, "old", 0, 0, 0, "old"},
      {"SIGINT at the first rename", true, {0, 0, 0, 1, SIGINT}, nullptr, SIGINT, "old", 0, 0, 0, "old"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int status = commitInChild(dir.path, c.earlier ? ALL_EARLIER : NONE_EARLIER, c.fault);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(c.signal, WTERMSIG(status));
    EXPECT_EQ(c.after, setState(dir.path));
    if (c.tamper) c.tamper(dir.path);
    OutRecovery rec;
    ASSERT_EQ(1, nextRunSettles(dir.path, &rec)) << rec.name << ": " << rec.error;
    EXPECT_EQ(c.found, rec.found);
    if (c.found) {
      EXPECT_EQ(c.finished, rec.finished);
      EXPECT_EQ(c.replaced, rec.replaced);
      EXPECT_EQ(SET_FILES, rec.files);
      EXPECT_GT(rec.pid, 0);
      EXPECT_NE((long)getpid(), rec.pid);
    }
    EXPECT_EQ(c.recovered, setState(dir.path));
    EXPECT_TRUE(hiddenFiles(dir.path).empty());
  }
}

// The order of the replacement's calls: before the first step the disk holds every new
// file, the folder's new names (the kept earlier files, as second names) and the journal,
// whole under its own name (written under a temporary one and linked); after the last step
// it holds the folder's names again before any kept file goes, and the journal goes last.
TEST(OutSet, DiskHoldsTheSetAndItsJournalBeforeTheFirstStep) {
  TempDir dir;
  OpenSet set(dir.path, Layout{SET_FILES, true});
  RenameFault fault;
  fault.trace = true;
  renameFaultSet(fault);
  OutSetResult r;
  const std::string journal = dir / ".diario";
  ASSERT_EQ(1, outSetCommit(set.pointers, SET_FILES, set.removals, set.removalCount, journal.c_str(), &r));
  const std::vector<std::string> calls = renameFaultTrace();
  renameFaultSet();
  const auto first = [&](const std::string &call) {
    for (size_t i = 0; i < calls.size(); i++)
      if (calls[i] == call) return (int)i;
    ADD_FAILURE() << "no call " << call;
    return -1;
  };
  const auto firstFrom = [&](const std::string &call, int from) {
    for (size_t i = (size_t)from; i < calls.size(); i++)
      if (calls[i] == call) return (int)i;
    return (int)calls.size();
  };
  const std::string pid = std::to_string(getpid());
  const auto temp = [&](const std::string &name) { return dir / ("." + name + "." + pid + ".0"); };
  const auto kept = [&](const std::string &name) { return dir / ("." + name + "." + pid + ".anterior"); };
  // The steps: the removal and the renames.
  int firstStep = first("unlink " + removedName(dir.path)), lastStep = firstStep;
  for (int i = 0; i < SET_FILES; i++) {
    const std::string f = "f" + std::to_string(i) + ".txt";
    const int step = first("rename " + temp(f) + " " + dir / f);
    firstStep = std::min(firstStep, step);
    lastStep = std::max(lastStep, step);
    EXPECT_LT(first("fsync " + temp(f)), firstStep) << f;
  }
  const int linked = first("link " + temp(".diario") + " " + journal);
  EXPECT_LT(first("fsync " + temp(".diario")), linked);
  int keptAll = 0;
  for (int i = 0; i <= SET_FILES; i++) {
    const std::string f = i < SET_FILES ? "f" + std::to_string(i) + ".txt" : "r.txt";
    keptAll = std::max(keptAll, first("link " + dir / f + " " + kept(f)));
  }
  EXPECT_LT(firstFrom("fsync " + dir.path, keptAll), linked);
  EXPECT_LT(firstFrom("fsync " + dir.path, linked), firstStep);
  const int synced = firstFrom("fsync " + dir.path, lastStep);
  EXPECT_LT(synced, firstFrom("unlink " + kept("f0.txt"), lastStep));
  EXPECT_LT(synced, firstFrom("unlink " + kept("r.txt"), lastStep));
  EXPECT_LT(firstFrom("unlink " + kept("r.txt"), lastStep), (int)calls.size());
  EXPECT_EQ("unlink " + journal, calls.back());
  EXPECT_EQ("new", wholeState(dir.path, Layout{SET_FILES, true}));
}

// A copy of folder from as to, with the files that share an inode there sharing one here
// (a kept earlier file and its target while it is still that file).
void copyKeepingLinks(const std::string &from, const std::string &to) {
  std::filesystem::create_directory(to);
  std::map<std::pair<dev_t, ino_t>, std::string> copied;
  for (const auto &e : std::filesystem::directory_iterator(from)) {
    struct stat st;
    ASSERT_EQ(0, lstat(e.path().c_str(), &st));
    const std::string there = to + "/" + e.path().filename().string();
    const auto seen = copied.find({st.st_dev, st.st_ino});
    if (seen != copied.end()) {
      std::filesystem::create_hard_link(seen->second, there);
    } else {
      std::filesystem::copy_file(e.path(), there);
      copied[{st.st_dev, st.st_ino}] = there;
    }
  }
}

// Wherever a kill stops the replacement, at any call it makes (open, write, fsync, link,
// rename, unlink), the next run finds a whole set, the earlier one byte for byte or the
// new one, and nothing hidden: with the journal as the kill left it, emptied or cut short
// (a power cut on a disk that lost it; on copies of the folder, as those are settled from
// the files). A set without any earlier file whose journal is emptied names no process,
// and is left out (outset.h's limit).
TEST(OutSet, KillAtEveryCallLeavesAWholeSetForTheNextRun) {
  enum Journal { AS_LEFT, EMPTIED, CUT_SHORT, JOURNALS };
  const char *const journalNames[JOURNALS] = {"journal as left", "journal emptied", "journal cut short"};
  // The removal comes last among the members, after the new files: the replacement must
  // still take it before them.
  const struct {
    const char *name;
    Layout layout;
  } layouts[] = {
      {"two replaced, two new, one removed", {2, true}},
      {"every file replaced", ALL_EARLIER},
      {"every file new", NONE_EARLIER},
  };
  for (const auto &l : layouts) {
    SCOPED_TRACE(l.name);
    bool finished = false;
    for (int call = 1; !finished && call < 200; call++) {
      SCOPED_TRACE("killed at call " + std::to_string(call));
      RenameFault fault;
      fault.killAtCall = call;
      TempDir killed, copies[JOURNALS];
      const int status = commitInChild(killed.path, l.layout, fault);
      if (WIFEXITED(status)) {
        // The set was put in place before the call came.
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_EQ("new", wholeState(killed.path, l.layout));
        EXPECT_TRUE(hiddenFiles(killed.path).empty());
        finished = true;
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      std::string dirs[JOURNALS] = {killed.path};
      for (int j = EMPTIED; j < JOURNALS && fileExists(killed / ".diario"); j++) {
        if (j == EMPTIED && l.layout.earlier == 0) continue;
        dirs[j] = copies[j] / "copy";
        copyKeepingLinks(killed.path, dirs[j]);
        const std::string journal = dirs[j] + "/.diario";
        std::filesystem::resize_file(journal, j == EMPTIED ? 0 : std::filesystem::file_size(journal) / 2);
      }
      for (int j = AS_LEFT; j < JOURNALS; j++) {
        if (dirs[j].empty()) continue;
        SCOPED_TRACE(journalNames[j]);
        OutRecovery rec;
        ASSERT_EQ(1, nextRunSettles(dirs[j], &rec)) << rec.name << ": " << strerror(rec.error);
        const std::string state = wholeState(dirs[j], l.layout);
        EXPECT_TRUE(state == "old" || state == "new") << state;
        EXPECT_TRUE(hiddenFiles(dirs[j]).empty());
      }
    }
    EXPECT_TRUE(finished);
  }
}

// A journal of a run that still goes on is left alone; one that is not a regular file is
// refused; one that is not a journal at all is settled from the files (none here) and goes.
TEST(OutSet, RecoveryLeavesWhatIsNotItsToSettle) {
  TempDir dir;
  OutRecovery rec;
  EXPECT_EQ(1, nextRunSettles(dir.path, &rec));
  EXPECT_EQ(0, rec.found);
  const std::string live = std::string("lumistrip-diario-2") + '\0' + std::to_string(getppid()) + '\0' + "0" + '\0' +
                           "fim" + '\0';
  writeFile(dir / ".diario", Bytes(live.begin(), live.end()));
  EXPECT_EQ(1, nextRunSettles(dir.path, &rec));
  EXPECT_EQ(0, rec.found);
  EXPECT_TRUE(fileExists(dir / ".diario"));
  std::filesystem::remove(dir / ".diario");
  std::filesystem::create_directory(dir / ".diario");
  EXPECT_EQ(0, nextRunSettles(dir.path, &rec));
  EXPECT_EQ(EINVAL, rec.error);
  EXPECT_EQ(dir / ".diario", rec.name);
  std::filesystem::remove(dir / ".diario");
  writeFile(dir / ".diario", Bytes(10, 'x'));
  EXPECT_EQ(1, nextRunSettles(dir.path, &rec));
  EXPECT_EQ(1, rec.found);
  EXPECT_EQ(EINVAL, rec.unreadable);
  EXPECT_EQ(0, rec.files);
  EXPECT_FALSE(fileExists(dir / ".diario"));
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
