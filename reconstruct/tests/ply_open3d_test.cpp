// The PLY writer's output as a tool that people use reads it: Open3D's Python package
// (Debian's python3-open3d) must find the same points and colours. A missing interpreter
// or package fails the test, since the dependency script installs both.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "formats/ply.h"
#include "scanner/cam.h"
#include "reconstruct/pts.h"
#include "reconstruct/tests/testkit.h"

namespace {

std::string run(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

unsigned char expectedByte(float channel, float gain) {
  double v = std::floor(channel * gain + 0.5);
  return v <= 0 ? 0 : v >= 255 ? 255 : (unsigned char)v;
}

TEST(PlyOpen3d, ReadsTheSamePointsAndColours) {
  TempDir dir;
  // A scan of two passes written as the combined file is: pass 0 as it is, pass 60 turned.
  PtsScan *scan = ptsScanCreate();
  ASSERT_NE(nullptr, scan);
  const int perPass = 150;
  for (int i = 0; i < 2 * perPass; i++) {
    const Vector p = vecMake(40 * sin(0.37 * i), -25.125 + 0.1 * i, 1e-3 * i - 0.05, 1);
    // Channels from black to past full scale after the gain, each channel its own.
    const PtsColour c = {(float)(i % 97) * 1.7f, (float)((i * 7) % 101) * 0.9f,
                         i % 2 ? 0.0f : (float)(i % 13) * 19.5f};
    ASSERT_EQ(1, ptsScanAdd(scan, p, c));
  }
  const float gain = ptsColourGain(scan->colours, scan->count);
  ASSERT_GT(gain, 1.0f);
  const Matrix turn = camAlignment(60);
  const std::string ply = dir / "scan.ply", expected = dir / "expected.txt";
  FILE *f = fopen(ply.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, plyWriteHeader(f, scan->count));
  EXPECT_EQ(1, ptsWritePlyPoints(f, scan->xyz, scan->colours, perPass, gain, nullptr));
  EXPECT_EQ(1, ptsWritePlyPoints(f, scan->xyz + 3 * perPass, scan->colours + perPass, perPass,
                                 gain, &turn));
  ASSERT_EQ(0, fclose(f));

  FILE *e = fopen(expected.c_str(), "w");
  ASSERT_NE(nullptr, e);
  for (size_t i = 0; i < scan->count; i++) {
    Vector p = vecMake(scan->xyz[3 * i], scan->xyz[3 * i + 1], scan->xyz[3 * i + 2], 1);
    if (i >= (size_t)perPass) p = matTransform(turn, p);
    const PtsColour c = scan->colours[i];
    fprintf(e, "%.9g %.9g %.9g %d %d %d\n", (float)p.x, (float)p.y, (float)p.z,
            expectedByte(c.red, gain), expectedByte(c.green, gain), expectedByte(c.blue, gain));
  }
  ASSERT_EQ(0, fclose(e));
  ptsScanDestroy(scan);

  int status;
  const std::string out = run(std::string(OPEN3D_PYTHON) + " '" + OPEN3D_CHECK + "' '" + ply +
                                  "' '" + expected + "'",
                              &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("300 points and colours as written")) << out;
}

}  // namespace
