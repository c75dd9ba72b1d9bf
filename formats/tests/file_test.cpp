// file: only regular files are opened, and nothing blocks (a FIFO without a writer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "formats/file.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test. The destructor removes the whole tree, also when a failed
// ASSERT returns from the test early. mkdtemp replaces the X's in place, which is why the pattern
// is a writable string.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = ::testing::TempDir() + "file_XXXXXX";
    dir = mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(dir); }
};

TEST(FileOpenRegular, OnlyRegularFilesAreOpened) {
  Scratch s;
  const std::string text = "seven b";
  FILE *w = fopen((s.dir / "plain").c_str(), "wb");
  ASSERT_NE(nullptr, w);
  fputs(text.c_str(), w);
  fclose(w);
  fs::create_directory(s.dir / "folder");
  ASSERT_EQ(0, mkfifo((s.dir / "fifo").c_str(), 0644));
  fs::create_symlink(s.dir / "plain", s.dir / "link");
  fs::create_symlink(s.dir / "fifo", s.dir / "fifo-link");
  struct Case {
    std::string path;
    bool opens;
    int notRegular, err;
  } cases[] = {
      {s.dir / "plain", true, 0, 0},
      {s.dir / "link", true, 0, 0},
      {s.dir / "absent", false, 0, ENOENT},
      {s.dir / "folder", false, 1, 0},
      {s.dir / "fifo", false, 1, 0},
      {s.dir / "fifo-link", false, 1, 0},
      {"/dev/zero", false, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Both ways of opening go through the same table: the descriptor first, which also reports the
    // size, then the stream.
    for (int asStream = 0; asStream < 2; asStream++) {
      // Neither expected value is -1, so a call that leaves the flag unset fails.
      int notRegular = -1;
      unsigned long long size = 0;
      alarm(10);  // a blocking open ends the test instead of hanging it
      errno = 0;
      FILE *f = nullptr;
      int fd = -1;
      if (asStream) f = fileOpenRegular(c.path.c_str(), "rb", &notRegular);
      else fd = fileOpenRegularFd(c.path.c_str(), &size, &notRegular);
      // Saved at once, since later calls may change errno.
      const int err = errno;
      alarm(0);
      EXPECT_EQ(c.opens, asStream ? f != nullptr : fd >= 0);
      EXPECT_EQ(c.notRegular, notRegular);
      // A zero in the table means that errno is not checked, as for the folder and the FIFO.
      if (c.err) {
        EXPECT_EQ(c.err, err);
      }
      if (fd >= 0) {
        EXPECT_EQ(text.size(), size);
        EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << "reads block as usual again";
        close(fd);
      }
      if (f) {
        // Larger than the seven bytes and zeroed, so the text read is terminated for the
        // comparison.
        char buf[16] = {0};
        EXPECT_EQ(text.size(), fread(buf, 1, sizeof buf, f));
        EXPECT_EQ(text, buf);
        fclose(f);
      }
    }
  }
}

}  // namespace
