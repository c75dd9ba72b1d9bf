// outfile: a list written beside its target and put in place whole, or never.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "reconstruct/outfile.h"
#include "reconstruct/pass.h"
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
