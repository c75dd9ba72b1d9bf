// The readers' progress hook: told a share that grows from near 0 to near 1, a few times
// per chunk of the file and never per point, and the read with a hook gives what the
// read without one gives. One row per reader and form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ply.h"
#include "formats/pointlist.h"
#include "formats/progress.h"
#include "formats/stl.h"

namespace {

const int POINTS = 200000;  // every form takes several of the readers' chunks

struct Told {
  std::vector<double> shares;
};

void remember(void *user, double share) { ((Told *)user)->shares.push_back(share); }

std::string pointList() {
  std::string s;
  char line[64];
  for (int i = 0; i < POINTS; i++) {
    snprintf(line, sizeof line, "%d.5 %d.25 -%d\n", i % 997, i % 13, i);
    s += line;
  }
  return s;
}

std::string ply(bool ascii) {
  std::string s = std::string("ply\nformat ") + (ascii ? "ascii" : "binary_little_endian") +
                  " 1.0\nelement vertex " + std::to_string(POINTS) +
                  "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
  for (int i = 0; i < POINTS; i++) {
    float v[3] = {(float)(i % 997), (float)(i % 13), (float)-i};
    if (ascii) s += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    else s.append((const char *)v, sizeof v);
  }
  return s;
}

std::string stl(bool ascii) {
  const int facets = POINTS / 3;
  std::string s;
  if (ascii) {
    s = "solid peca\n";
    for (int i = 0; i < facets; i++)
      s += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) + " 0 0\nvertex 0 1 0\nvertex 0 0 1\n"
           "endloop\nendfacet\n";
    return s + "endsolid peca\n";
  }
  s.assign(STL_HEADER_BYTES, ' ');
  uint32_t count = facets;
  s.append((const char *)&count, 4);
  for (int i = 0; i < facets; i++) {
    float f[12] = {0, 0, 1, (float)i, 0, 0, 0, 1, 0, 0, 0, 1};
    s.append((const char *)f, sizeof f);
    s.append(2, '\0');
  }
  return s;
}

// Reads path with the reader of the row, with or without a hook; the points read.
size_t readWith(int reader, const char *path, const ProgressHook *hook) {
  char message[PLY_MESSAGE_SIZE];
  size_t n = 0;
  if (reader == 0) {
    FILE *f = fopen(path, "r");
    double *xyz = nullptr;
    PointListReport report;
    if (f && pointlistRead(f, POINTLIST_SKIP_NON_FINITE, &xyz, &n, &report, hook)) free(xyz);
    if (f) fclose(f);
  } else if (reader == 1) {
    PlyCloud *c = plyRead(path, PLY_EXACT_NEVER, message, sizeof message, hook);
    n = c ? c->count : 0;
    plyDestroy(c);
  } else {
    StlMesh *m = stlRead(path, message, sizeof message, hook);
    n = m ? 3 * m->triangles : 0;
    stlDestroy(m);
  }
  return n;
}

TEST(ReaderProgress, SharesGrowFromTheStartToTheEndAFewTimesPerChunk) {
  struct Row {
    const char *name;
    int reader;  // 0 point list, 1 PLY, 2 STL
    std::string bytes;
    size_t points;
  } rows[] = {
      {"point list", 0, pointList(), POINTS},
      {"binary PLY", 1, ply(false), POINTS},
      {"ascii PLY", 1, ply(true), POINTS},
      {"binary STL", 2, stl(false), 3 * (POINTS / 3)},
      {"ascii STL", 2, stl(true), 3 * (POINTS / 3)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    char path[] = "/tmp/progress_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, row.bytes.data(), row.bytes.size()), (ssize_t)row.bytes.size());
    close(fd);
    Told told;
    ProgressHook hook = {remember, &told};
    EXPECT_EQ(readWith(row.reader, path, &hook), row.points);
    EXPECT_EQ(readWith(row.reader, path, nullptr), row.points);
    unlink(path);
    ASSERT_GE(told.shares.size(), 2u);
    // At most a few calls per step of the file (an STL's bytes are read, then parsed).
    EXPECT_LE(told.shares.size(), 2 * row.bytes.size() / PROGRESS_STEP_BYTES + 4);
    EXPECT_LT(told.shares.front(), 0.2);
    EXPECT_GT(told.shares.back(), 0.7);
    EXPECT_LE(told.shares.back(), 1.0);
    for (size_t i = 1; i < told.shares.size(); i++) ASSERT_GE(told.shares[i], told.shares[i - 1]) << "call " << i;
  }
}

}  // namespace
