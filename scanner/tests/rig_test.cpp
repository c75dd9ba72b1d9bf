// rig: the rig file reader on good and bad files, the writer's round trip, and a file
// written by OpenCV against OpenCV's own projections.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scanner/rig.h"
#include "reconstruct/tests/testkit.h"

namespace {

using nlohmann::json;

// Runs the real writer into a temporary file and reads the bytes back, so the tests see exactly
// what a saved rig holds. A failed write is recorded without stopping, and the text written so far
// is still returned.
std::string writtenText(const CamRig &rig) {
  FILE *f = tmpfile();
  EXPECT_EQ(1, rigWrite(f, &rig));
  std::string s;
  // A stream opened for update must be repositioned between writing and reading; this also flushes
  // what was written.
  rewind(f);
  // c is an int so that EOF stays distinct from the byte 0xFF; it is cut to a char only once it is
  // known to be a byte.
  for (int c; (c = fgetc(f)) != EOF;) s += (char)c;
  fclose(f);
  return s;
}

// Stricter than ==: 0.0 and -0.0 count as different, and a NaN equals a NaN of the same bits.
bool sameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// Compares field by field, so a failure names the camera and the matrix entry or coefficient, and
// padding in the structs plays no part. The checks are EXPECTs, so one run shows every difference.
// The turntable flag is not among the fields compared; the cameras-only test checks it by itself.
void expectSameRig(const CamRig &want, const CamRig &got) {
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    const CameraModel &a = want.camera[c], &b = got.camera[c];
    EXPECT_TRUE(sameBits(a.f, b.f) && sameBits(a.fy, b.fy) && sameBits(a.cx, b.cx) && sameBits(a.cy, b.cy));
    for (int i = 0; i < 16; i++) EXPECT_TRUE(sameBits(a.R.m[i], b.R.m[i])) << "R " << i;
    EXPECT_TRUE(sameBits(a.C.x, b.C.x) && sameBits(a.C.y, b.C.y) && sameBits(a.C.z, b.C.z) && sameBits(a.C.w, b.C.w));
    for (int i = 0; i < CAM_DISTORTION; i++) EXPECT_TRUE(sameBits(a.k[i], b.k[i])) << "k " << i;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
  }
  // The whole Vector is compared, its w included.
  EXPECT_TRUE(memcmp(&want.axisPoint, &got.axisPoint, sizeof(Vector)) == 0);
  EXPECT_TRUE(memcmp(&want.axisDirection, &got.axisDirection, sizeof(Vector)) == 0);
  EXPECT_EQ(want.firstAngle, got.firstAngle);
  EXPECT_EQ(want.angleStep, got.angleStep);
  EXPECT_EQ(want.angleCount, got.angleCount);
}

// Hands rigParse a pointer and a length, and turns its reason buffer into a string. The buffer
// starts empty, so why comes back as "" when rigParse writes no reason, and a reason left from an
// earlier call is overwritten.
int parse(const std::string &text, CamRig *rig, std::string *why) {
  char buf[512] = "";
  int ok = rigParse(text.data(), text.size(), rig, buf, sizeof buf);
  *why = buf;
  return ok;
}

// Each call writes and parses afresh, so a test may damage its copy without touching the next one.
// The field names are those the writer uses, which the changes below rely on.
json builtInJson() { return json::parse(writtenText(camBuiltInRig())); }

// Camera c turned by degrees about its own y axis (the turntable point moves across its
// picture).
void turnCamera(json &j, int c, double degrees) {
  // Multiplies R from the left by a rotation about y, which mixes rows 0 and 2 and leaves row 1
  // alone. At 90 degrees row 0 becomes the old row 2, and row 2 the old row 0 negated. C is not
  // touched: the camera turns on the spot, and R stays a proper rotation.
  const double a = degrees * ALG_PI / 180, co = std::cos(a), si = std::sin(a);
  json &R = j["cameras"][c]["R"];
  for (int k = 0; k < 3; k++) {
    // Both old values are taken before either row is written; otherwise row 2 would be computed
    // from the new row 0.
    const double x = R[0][k].get<double>(), z = R[2][k].get<double>();
    R[0][k] = co * x + si * z;
    R[2][k] = -si * x + co * z;
  }
}

// Camera 2 put where camera 1 stands, then carried round the turntable's axis (world y,
// through the turntable point) by degrees, looking as camera 1 would from there.
void roundTheTurntable(json &j, double degrees) {
  // The centre and the rows of R, which are the camera's axes in world coordinates, get the same
  // turn, so R times C is unchanged and a point on the axis stays at the same place in the
  // camera's frame. The parallax comes out a little smaller than the turn, because the line of
  // sight is not square to the axis: 4.1 degrees of turn give 3.9-something.
  const double a = degrees * ALG_PI / 180, co = std::cos(a), si = std::sin(a);
  // The turn is about x = z = 0, so one formula serves for a position (C) and for a direction (a
  // row of R).
  const auto turned = [&](const json &v) {
    return json{co * v[0].get<double>() + si * v[2].get<double>(), v[1].get<double>(),
                -si * v[0].get<double>() + co * v[2].get<double>()};
  };
  j["cameras"][1]["C"] = turned(j["cameras"][0]["C"]);
  for (int r = 0; r < 3; r++) j["cameras"][1]["R"][r] = turned(j["cameras"][0]["R"][r]);
}

// Builds the object form in which OpenCV stores a matrix, with the numbers row by row in one flat
// list. The length of data is not compared with rows times cols; one bad-file case uses this to
// pass eight numbers as a 3 x 3 matrix.
json opencvMatrix(int rows, int cols, const std::vector<double> &data) {
  return json{{"type_id", "opencv-matrix"}, {"rows", rows}, {"cols", cols}, {"dt", "d"}, {"data", data}};
}

// Holds only if the writer prints enough digits for every double to be recovered exactly and the
// reader adds no rounding of its own.
TEST(RigParse, WrittenBuiltInRigReadsBackBitForBit) {
  const CamRig builtIn = camBuiltInRig();
  CamRig got;
  std::string why;
  ASSERT_EQ(1, parse(writtenText(builtIn), &got, &why)) << why;
  expectSameRig(builtIn, got);
}

// The same rig in the forms a calibration comes in.
TEST(RigParse, OpenCvMatricesColumnsAndTranslationsReadAsTheSameRig) {
  // Rewrites each camera in place: K and R as matrix objects, D as a 5 x 1 column, and the centre
  // as a translation in nested rows.
  json j = builtInJson();
  for (json &cam : j["cameras"]) {
    // K and R are flattened row by row, so r[3 * i + j] is row i, column j. That order is needed
    // both by the matrix object and by the translation below.
    std::vector<double> k, r;
    for (auto &row : cam["K"])
      for (auto &x : row) k.push_back(x.get<double>());
    for (auto &row : cam["R"])
      for (auto &x : row) r.push_back(x.get<double>());
    cam["K"] = opencvMatrix(3, 3, k);
    cam["R"] = opencvMatrix(3, 3, r);
    cam["D"] = opencvMatrix(5, 1, cam["D"].get<std::vector<double>>());
    std::vector<double> c = cam["C"].get<std::vector<double>>(), t(3);
    // T = -R C, the translation that takes a world point X to R X + T in the camera's frame. The
    // reader has to invert this to get the centre back.
    for (int i = 0; i < 3; i++) t[i] = -(r[3 * i] * c[0] + r[3 * i + 1] * c[1] + r[3 * i + 2] * c[2]);
    // C has to go, since a camera with both C and T is refused.
    cam.erase("C");
    cam["T"] = json::array({json::array({t[0]}), json::array({t[1]}), json::array({t[2]})});
    cam["E"] = opencvMatrix(1, 1, {7});  // other fields of a calibration are ignored
  }
  CamRig got;
  std::string why;
  ASSERT_EQ(1, parse(j.dump(), &got, &why)) << why;
  const CamRig want = camBuiltInRig();
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    // R is only stored in another form, never recomputed, so it must match exactly. The centre, in
    // contrast, went through arithmetic and gets a tolerance.
    for (int i = 0; i < 16; i++) EXPECT_EQ(want.camera[c].R.m[i], got.camera[c].R.m[i]);
    EXPECT_EQ(want.camera[c].cy, got.camera[c].cy);
    // Through the rotation and back: the six-digit rotation is not quite orthogonal.
    EXPECT_NEAR(want.camera[c].C.x, got.camera[c].C.x, 1e-3);
    EXPECT_NEAR(want.camera[c].C.y, got.camera[c].C.y, 1e-3);
    EXPECT_NEAR(want.camera[c].C.z, got.camera[c].C.z, 1e-3);
  }
}

// One way to spoil a good rig: change edits a fresh copy of the built-in rig's JSON, and name
// labels the failure.
struct BadFile {
  const char *name;
  std::function<void(json &)> change;
  const char *why;  // the start of the reason
};

TEST(RigParse, BadFilesNameTheFieldAndLeaveTheRigAlone) {
  // Apart from the intended fault each file is meant to be good, so the reason must name that
  // field. Two expected numbers, worked out: 35 angles from 0 in steps of 30 end at 34 * 30 =
  // 1020, past 999; and with the principal point at x = 1e6 and a focal length of about 927, the
  // ray of column 0 leans atan(1e6 / 927) = 89.95 degrees.
  const BadFile cases[] = {
      {"no cameras", [](json &j) { j.erase("cameras"); }, "field \"cameras\": missing"},
      {"one camera", [](json &j) { j["cameras"].erase(1); }, "field \"cameras\": expected an array of 2"},
      {"camera not an object", [](json &j) { j["cameras"][1] = 5; }, "field \"cameras[1]\": expected an object"},
      {"K as text", [](json &j) { j["cameras"][0]["K"] = "K"; }, "field \"cameras[0].K\": expected a 3 x 3 matrix"},
      {"K of 2 x 3", [](json &j) { j["cameras"][0]["K"].erase(2); }, "field \"cameras[0].K\": expected a 3 x 3"},
      {"K with a skew", [](json &j) { j["cameras"][0]["K"][0][1] = 1; }, "field \"cameras[0].K\": expected [[fx"},
      {"K with fx = 0", [](json &j) { j["cameras"][1]["K"][0][0] = 0; }, "field \"cameras[1].K\": expected [[fx"},
      {"K without", [](json &j) { j["cameras"][1].erase("K"); }, "field \"cameras[1].K\": missing"},
      {"OpenCV matrix short of data",
       [](json &j) { j["cameras"][0]["K"] = opencvMatrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0}); },
       "field \"cameras[0].K\": expected a 3 x 3"},
      {"OpenCV matrix of another type",
       [](json &j) {
         // Nine numbers of the right shape, so that the type name is the only thing wrong with the
         // matrix.
         j["cameras"][0]["K"] = opencvMatrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
         j["cameras"][0]["K"]["type_id"] = "opencv-nd-matrix";
       },
       "field \"cameras[0].K\": expected a 3 x 3"},
      {"four coefficients", [](json &j) { j["cameras"][1]["D"].erase(4); }, "field \"cameras[1].D\": expected 5 numbers"},
      {"coefficient as text", [](json &j) { j["cameras"][1]["D"][2] = "0"; }, "field \"cameras[1].D\": expected 5"},
      {"R scaled by 1.01",
       [](json &j) {
         // The rows stay square to each other but have length 1.01, so the error lies in the scale
         // alone.
         for (auto &row : j["cameras"][1]["R"])
           for (auto &x : row) x = x.get<double>() * 1.01;
       },
       "field \"cameras[1].R\": not a rotation"},
      {"R a mirror",
       [](json &j) {
         // With one row negated the rows are still orthonormal, but the determinant is -1. A check
         // of lengths and right angles alone would let this through.
         for (auto &x : j["cameras"][0]["R"][2]) x = -x.get<double>();
       },
       "field \"cameras[0].R\": not a rotation"},
      {"R of 3 x 2", [](json &j) { j["cameras"][0]["R"][1].erase(2); }, "field \"cameras[0].R\": expected a 3 x 3"},
      {"both C and T", [](json &j) { j["cameras"][0]["T"] = {0, 0, 0}; }, "field \"cameras[0].C\": give the centre"},
      {"neither C nor T", [](json &j) { j["cameras"][0].erase("C"); }, "field \"cameras[0].C\": give the centre"},
      {"C of two numbers", [](json &j) { j["cameras"][0]["C"].erase(2); }, "field \"cameras[0].C\": expected 3 numbers"},
      {"image height 0", [](json &j) { j["cameras"][0]["image_size"][1] = 0; },
       "field \"cameras[0].image_size\": expected a width and a height"},
      {"image width 1.5", [](json &j) { j["cameras"][1]["image_size"][0] = 1.5; },
       "field \"cameras[1].image_size\": expected a width and a height"},
      {"no turntable", [](json &j) { j.erase("turntable"); }, "field \"turntable\": missing"},
      {"zero axis", [](json &j) { j["turntable"]["axis"] = {0, 0, 0}; }, "field \"turntable.axis\": zero"},
      {"axis point null", [](json &j) { j["turntable"]["point"] = nullptr; }, "field \"turntable.point\": expected 3"},
      {"no angles", [](json &j) { j.erase("angles"); }, "field \"angles\": missing"},
      {"first angle negative", [](json &j) { j["angles"]["first"] = -30; },
       "field \"angles.first\": expected a whole number from 0 to 999"},
      {"step 7.5", [](json &j) { j["angles"]["step"] = 7.5; }, "field \"angles.step\": expected a whole number"},
      {"step 0", [](json &j) { j["angles"]["step"] = 0; }, "field \"angles.step\": expected a whole number"},
      {"count as text", [](json &j) { j["angles"]["count"] = "12"; }, "field \"angles.count\": expected a number"},
      {"count 0", [](json &j) { j["angles"]["count"] = 0; }, "field \"angles.count\": expected a whole number"},
      {"angles beyond three digits", [](json &j) { j["angles"]["count"] = 35; },
       "field \"angles.count\": 35 angles from 0 in steps of 30 reach 1020"},
      // Rigs that parse but cannot be: every point would be NaN, inf, one camera's centre,
      // behind the cameras or identical.
      {"centre at 1e308", [](json &j) { j["cameras"][0]["C"][0] = 1e308; },
       "field \"cameras[0].C\": puts the centre at a coordinate beyond 1e+09"},
      {"translation of 1e308",
       [](json &j) {
         // C is removed first, or the file would be refused for giving both. The reason then names
         // T, the field the user wrote, though it is the centre derived from it that is out of
         // range.
         j["cameras"][1].erase("C");
         j["cameras"][1]["T"] = {0, 1e308, 0};
       },
       "field \"cameras[1].T\": puts the centre at a coordinate beyond"},
      {"turntable point at 1e308", [](json &j) { j["turntable"]["point"][2] = 1e308; },
       "field \"turntable.point\": a coordinate beyond 1e+09"},
      // The cameras must see the turntable point at a parallax from 5 to 90 degrees, and it
      // must lie in both pictures.
      {"both cameras at one centre", [](json &j) { j["cameras"][1]["C"] = j["cameras"][0]["C"]; },
       "field \"cameras[1].C\": the cameras see the turntable point 0 degrees apart, less than 5"},
      {"cameras 1 unit apart, 210 units away",
       [](json &j) {
         // One unit at 210 units is 1 / 210 radian, about 0.27 degrees, so only the leading "0.2"
         // is expected.
         j["cameras"][1]["C"] = j["cameras"][0]["C"];
         j["cameras"][1]["C"][0] = j["cameras"][0]["C"][0].get<double>() - 1;
       },
       "field \"cameras[1].C\": the cameras see the turntable point 0.2"},
      {"cameras 3 units apart, 210 units away",
       [](json &j) {
         // Three times the shift of the case before gives about three times the angle, still far
         // below 5 degrees.
         j["cameras"][1]["C"] = j["cameras"][0]["C"];
         j["cameras"][1]["C"][0] = j["cameras"][0]["C"][0].get<double>() - 3;
       },
       "field \"cameras[1].C\": the cameras see the turntable point 0.787 degrees apart"},
      // Its points all lay in a box of 2.5 units a few units in front of the cameras.
      {"camera 2 2.2 units from camera 1, looking as it did",
       [](json &j) { j["cameras"][1]["C"] = {j["cameras"][0]["C"][0].get<double>() - 2.2, 50, 200}; },
       "field \"cameras[1].C\": the cameras see the turntable point 0.577 degrees apart, less than 5"},
      {"camera 2 round the turntable to 4 degrees from camera 1", [](json &j) { roundTheTurntable(j, 4.1); },
       "field \"cameras[1].C\": the cameras see the turntable point 3.9"},
      // Its points lay 1e9 units away.
      {"camera 1 at x = 1e9", [](json &j) { j["cameras"][0]["C"][0] = 1e9; },
       "field \"cameras[1].C\": the cameras see the turntable point 104 degrees apart, more than 90"},
      {"camera 2 turned 35 degrees away", [](json &j) { turnCamera(j, 1, 35); },
       "field \"turntable.point\": outside camera 2's picture (at pixel (1161, 331.8) of 1024 x 768)"},
      {"camera 1 turned 35 degrees away, with a lens", [](json &j) {
         // Turned the opposite way to camera 2 in the case before, with a distorting lens as well.
         // A k1 of -0.25 is accepted by itself (see RigsThatCanBeAreRead), so the refusal comes
         // from where the point falls and not from the lens.
         turnCamera(j, 0, -35);
         j["cameras"][0]["D"][0] = -0.25;
       },
       "field \"turntable.point\": outside camera 1's picture"},
      {"camera 2 turned away (half a turn about its y axis)",
       [](json &j) {
         // Negating two rows keeps the determinant at +1, so the matrix passes as a rotation. Row
         // 2 is the viewing axis, and its change of sign puts the turntable point behind the
         // camera.
         for (int r : {0, 2})
           for (auto &x : j["cameras"][1]["R"][r]) x = -x.get<double>();
       },
       "field \"turntable.point\": not in front of camera 2"},
      {"turntable behind both cameras", [](json &j) { j["turntable"]["point"] = {0, 0, 1000}; },
       "field \"turntable.point\": not in front of camera 1"},
      {"tangential lens that does not undo", [](json &j) { j["cameras"][0]["D"] = {0, 0, 5, -5, 0}; },
       "field \"cameras[0].D\": the lens cannot be undone at pixel (0, 767)"},
      {"k1 = -5", [](json &j) { j["cameras"][1]["D"][0] = -5; }, "field \"cameras[1].D\": the lens"},
      {"k1 = 1e300", [](json &j) { j["cameras"][1]["D"][0] = 1e300; }, "field \"cameras[1].D\": the lens cannot"},
      {"k1 = -1: the corners fold", [](json &j) { j["cameras"][0]["D"][0] = -1; }, "field \"cameras[0].D\": the lens"},
      {"fx = 5e-324", [](json &j) { j["cameras"][0]["K"][0][0] = 5e-324; },
       "field \"cameras[0].K\": the ray of pixel (0, 767) is not finite"},
      {"fy = 1e-3", [](json &j) { j["cameras"][1]["K"][1][1] = 1e-3; },
       "field \"cameras[1].K\": the ray of pixel (0, 767) lies 90 degrees off the optical axis, beyond 80"},
      {"principal point far outside the picture", [](json &j) { j["cameras"][0]["K"][0][2] = 1e6; },
       "field \"cameras[0].K\": the ray of pixel (0, 767) lies 89.95 degrees"},
      {"fx = 1e300", [](json &j) { j["cameras"][0]["K"][0][0] = 1e300; },
       "field \"cameras[0].K\": a focal length of 1e+300 pixels, beyond 1000 times the picture's 1024"},
  };
  for (const BadFile &c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that no change carries over into the next.
    json j = builtInJson();
    c.change(j);
    CamRig rig;
    // A mark that no file can produce, since a first angle must lie from 0 to 999. Finding it
    // intact after the refusal shows that the reader did not write its partial result into the
    // caller's rig.
    rig.firstAngle = -77;
    std::string why;
    EXPECT_EQ(0, parse(j.dump(), &rig, &why));
    // The reason must begin with the expected text; what follows it is free, so the table can hold
    // shortened reasons. A reason without that text gives npos and fails too.
    EXPECT_EQ(0u, why.find(c.why)) << why;
    EXPECT_EQ(-77, rig.firstAngle);
  }
}

// These faults are made in the text itself, because a json object cannot hold a repeated key, a
// missing comma or a bare NaN.
TEST(RigParse, TextThatIsNotJsonNamesWhereItBreaks) {
  const std::string good = writtenText(camBuiltInRig());
  // Changes the first occurrence only, in a copy of the good text. from must occur in what the
  // writer prints: if it does not, find gives npos and replace throws, so a change of the writer's
  // layout shows up here as an exception.
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The repeated-key cases put the second value after the first, and the extra K is not even a
  // matrix, yet the repetition is what must be reported.
  const struct {
    const char *name;
    std::string text, why;
  } cases[] = {
      {"empty", "", "not valid JSON at byte 1"},
      {"an array", "[1, 2]", "not a JSON object"},
      // The last field read is named.
      {"cut short", good.substr(0, good.find("\"D\"")), "field \"cameras[0].K\": not valid JSON"},
      {"number beyond the doubles", replaced("927.0580085", "1e999"),
       "field \"cameras[0].K[0][0]\": holds a number that is not finite"},
      {"NaN spelt out", replaced("\"D\": [0, 0,", "\"D\": [0, NaN,"), "field \"cameras[0].D[1]\": not valid JSON"},
      {"comma missing", replaced("\"first\": 0,", "\"first\": 0"), "field \"angles.first\": not valid JSON"},
      // JSON keeps the last of two equal keys without a word.
      {"key given twice", replaced("\"first\": 0,", "\"first\": 0, \"first\": 30,"),
       "field \"angles.first\": given twice"},
      {"camera key given twice", replaced("\"D\": [0, 0,", "\"K\": 1, \"D\": [0, 0,"),
       "field \"cameras[0].K\": given twice"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CamRig rig;
    std::string why;
    EXPECT_EQ(0, parse(c.text, &rig, &why));
    EXPECT_EQ(0u, why.find(c.why)) << why;
  }
}

// The axis's length does not matter, however long or short, as long as it is finite and
// not zero; the lenses of real calibrations pass the lens check.
TEST(RigParse, RigsThatCanBeAreRead) {
  // The axis lengths are chosen to break a plain normalisation: the square of 1e200 overflows to
  // infinity, and that of 5e-324 underflows to zero. The camera cases lie just inside the limits
  // which the bad files cross: 5.2 degrees against 3.9, and 88 against a limit of 90.
  const CamRig builtIn = camBuiltInRig();
  const struct {
    const char *name;
    std::function<void(json &)> change;
  } cases[] = {
      {"axis of length 1e200", [](json &j) { j["turntable"]["axis"] = {0, 1e200, 0}; }},
      {"axis of length 1e-10", [](json &j) { j["turntable"]["axis"] = {0, 1e-10, 0}; }},
      {"axis of the smallest double", [](json &j) { j["turntable"]["axis"] = {0, 5e-324, 0}; }},
      {"axis of length 1e300 along two components", [](json &j) { j["turntable"]["axis"] = {0, 1e300, 1e-300}; }},
      {"k1 = -0.25", [](json &j) { j["cameras"][0]["D"][0] = -0.25; }},
      {"barrel and pincushion", [](json &j) { j["cameras"][1]["D"] = {0.1, -0.05, 0.001, -0.001, 0.01}; }},
      {"camera 2 round the turntable to 5.2 degrees from camera 1", [](json &j) { roundTheTurntable(j, 5.3); }},
      {"camera 2 round the turntable to 88 degrees from camera 1", [](json &j) { roundTheTurntable(j, 90); }},
      {"the turntable point 400 pixels off camera 2's centre", [](json &j) { turnCamera(j, 1, 23); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json j = builtInJson();
    c.change(j);
    CamRig rig;
    std::string why;
    ASSERT_EQ(1, parse(j.dump(), &rig, &why)) << why;
    // Only an axis straight along y can be compared bit for bit with the built-in rig. The axis
    // {0, 1e300, 1e-300} has a small z, so it skips this and gets only the finite check below.
    if (j["turntable"]["axis"][0] == 0 && j["turntable"]["axis"][2] == 0) {
      // A power of two apart from the unit axis: the alignment bit for bit.
      for (int angle : {30, 90, 330}) {
        const Matrix want = camRigAlignment(&builtIn, angle), got = camRigAlignment(&rig, angle);
        EXPECT_EQ(0, memcmp(want.m, got.m, sizeof want.m)) << angle;
      }
    }
    // Run for every case: a length that overflowed or vanished would show up as an infinity or a
    // NaN in the matrix.
    for (int angle : {30, 90}) {
      const Matrix m = camRigAlignment(&rig, angle);
      for (double x : m.m) EXPECT_TRUE(std::isfinite(x));
    }
  }
}

// Only a regular file is read, and never waited for; each refusal says why.
TEST(RigRead, WhatCannotBeReadSaysWhy) {
  TempDir dir;
  // Nothing ever opens this FIFO for writing, so a reader that opened it in the ordinary blocking
  // way would wait for ever: such a mistake shows as a hanging test, not as a failed check.
  const std::string fifo = dir / "rig.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const struct {
    std::string path, why;
  } cases[] = {
      {"/nonexistent/rig.json", "cannot be read (No such file or directory)"},
      {dir.path, "cannot be read (a folder, not a file)"},
      {fifo, "cannot be read (a FIFO, not a regular file)"},
      {"/dev/null", "cannot be read (a device, not a regular file)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    CamRig rig;
    char why[256];
    EXPECT_EQ(0, rigRead(c.path.c_str(), &rig, why, sizeof why));
    // The whole reason is compared here, not just its start, so the system's own wording for a
    // missing file is part of what is expected.
    EXPECT_STREQ(c.why.c_str(), why);
  }
}

// opencv_rig.json was written by OpenCV (make_opencv_rig.py): its K, D, R, T and image
// size, and where OpenCV's projectPoints puts seven world points in both cameras.
std::vector<double> fixtureMatrix(const json &j, const char *name) {
  // Returns the numbers flat, row by row, without looking at rows and cols. at() throws when a
  // name is missing, so an incomplete fixture fails the test instead of yielding an empty list.
  return j.at(name).at("data").get<std::vector<double>>();
}

TEST(RigRead, OpenCvsOwnFileProjectsWhereOpenCvDoes) {
  const std::string path = SCANNER_FIXTURES "/opencv_rig.json";
  CamRig rig;
  char why[256];
  ASSERT_EQ(1, rigRead(path.c_str(), &rig, why, sizeof why)) << why;
  // 24 angles in steps of 15 degrees make one full turn of 360.
  EXPECT_EQ(0, rig.firstAngle);
  EXPECT_EQ(15, rig.angleStep);
  EXPECT_EQ(24, rig.angleCount);
  // The file is parsed a second time for its check_ entries, which the rig reader passes over and
  // CamRig does not hold.
  const json j = json::parse(readText(path));
  const std::vector<double> points = fixtureMatrix(j, "check_points");
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    const CameraModel cam = rig.camera[c];
    ASSERT_EQ(1280, cam.width);
    ASSERT_EQ(960, cam.height);
    // Cameras are numbered from 1 in the fixture's names and in the call of camView, but from 0 in
    // rig.camera.
    const std::string n = std::to_string(c + 1);
    const std::vector<double> pixels = fixtureMatrix(j, ("check_pixels_" + n).c_str());
    const std::vector<double> ideal = fixtureMatrix(j, ("check_ideal_" + n).c_str());
    const CamView view = camView(rig.camera[0], rig.camera[1], c + 1);
    for (size_t i = 0; i < points.size() / 3; i++) {
      SCOPED_TRACE(i);
      // OpenCV counts rows from the top of the picture, images store them bottom-up.
      const double u = pixels[2 * i], v = cam.height - 1 - pixels[2 * i + 1];
      double x, y;
      ASSERT_EQ(1, camProject(view, vecMake(points[3 * i], points[3 * i + 1], points[3 * i + 2], 1), &x, &y));
      EXPECT_NEAR(u, x, 1e-6);
      EXPECT_NEAR(v, y, 1e-6);
      // Starts from OpenCV's distorted pixel and not from our projection, so an error in
      // camProject cannot hide one in camUndistort. x and y are reused, hence the projection is
      // checked first.
      camUndistort(cam, u, v, &x, &y);
      EXPECT_NEAR(ideal[2 * i], x, 1e-6);
      EXPECT_NEAR(cam.height - 1 - ideal[2 * i + 1], y, 1e-6);
    }
  }
}

}  // namespace

namespace {

// A rig of the cameras only (a calibration made before the turntable's) reads as one angle
// whose lists are not turned, writes back without a turntable, and reads back the same;
// angles without a turntable are refused. A lens of the rational model (eight
// coefficients) reads, writes as eight, and distorts as OpenCV's model does.
TEST(RigParse, CamerasOnlyAndTheRationalLens) {
  // Both fields go together: without a turntable there must be no angles either, as the refusal
  // further down shows.
  json j = builtInJson();
  j.erase("turntable");
  j.erase("angles");
  CamRig rig;
  std::string why;
  ASSERT_EQ(1, parse(j.dump(), &rig, &why)) << why;
  EXPECT_EQ(0, rig.turntable);
  EXPECT_EQ(1, rig.angleCount);
  // Asked for 90 degrees on purpose: at 0 an identity would prove nothing.
  const Matrix align = camRigAlignment(&rig, 90);
  const Matrix eye = matIdentity();
  for (int i = 0; i < 16; i++) EXPECT_EQ(eye.m[i], align.m[i]) << i;
  const std::string text = writtenText(rig);
  EXPECT_EQ(std::string::npos, text.find("turntable"));
  EXPECT_EQ(std::string::npos, text.find("angles"));
  CamRig back;
  ASSERT_EQ(1, parse(text, &back, &why)) << why;
  expectSameRig(rig, back);
  // Checked separately because expectSameRig does not look at this flag.
  EXPECT_EQ(0, back.turntable);

  // Starts again from the full rig and removes only the turntable, which leaves the angles without
  // an axis to turn about.
  json noTurntable = builtInJson();
  noTurntable.erase("turntable");
  EXPECT_EQ(0, parse(noTurntable.dump(), &rig, &why));
  EXPECT_NE(std::string::npos, why.find("field \"turntable\": missing, but \"angles\" given")) << why;

  json rational = builtInJson();
  // In OpenCV's order: k1, k2, p1, p2, k3, then k4, k5, k6 of the denominator. Only camera 2 gets
  // them, so one file holds both lens forms.
  const std::vector<double> d = {0.1, -0.05, 0.001, -0.002, 0.01, 0.3, -0.02, 0.005};
  rational["cameras"][1]["D"] = d;
  ASSERT_EQ(1, parse(rational.dump(), &rig, &why)) << why;
  EXPECT_EQ(0.3, rig.camera[1].k[5]);
  EXPECT_EQ(0.005, rig.camera[1].k[7]);
  // Camera 1 gave five coefficients; the rest must read as zero, which makes the denominator 1 and
  // leaves the ordinary polynomial lens.
  EXPECT_EQ(0, rig.camera[0].k[5]);
  const json written = json::parse(writtenText(rig));
  // The length is chosen for each camera by itself: the rational lens of one does not make the
  // other grow to eight.
  EXPECT_EQ(8u, written["cameras"][1]["D"].size());
  EXPECT_EQ(5u, written["cameras"][0]["D"].size());
  // OpenCV's rational model by hand, at a normalised point (rows up here, so p1 turns).
  const CameraModel &c = rig.camera[1];
  // Here r2 = 0.09 + 0.04 = 0.13, and radial = 1.012177 / 1.038673 = 0.97449. The index jumps from
  // d[1] to d[4] in the numerator because the two tangential terms sit between k2 and k3.
  const double xn = 0.3, yn = -0.2, r2 = xn * xn + yn * yn;
  const double radial = (1 + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2) /
                        (1 + d[5] * r2 + d[6] * r2 * r2 + d[7] * r2 * r2 * r2);
  // Putting -y for y in OpenCV's formulas changes the sign of the p1 terms and leaves those of p2
  // as they are. With p1 = -0.001 and p2 = -0.002 the point (0.3, -0.2) moves to about (0.29185,
  // -0.19487).
  const double p1 = -d[2], p2 = d[3];
  const double xd = xn * radial + 2 * p1 * xn * yn + p2 * (r2 + 2 * xn * xn);
  const double yd = yn * radial + p1 * (r2 + 2 * yn * yn) + 2 * p2 * xn * yn;
  double u, v, xu, yu;
  // camDistort takes and gives pixels, so the normalised point is scaled by the focal lengths and
  // shifted by the principal point on both sides of the comparison.
  camDistort(c, c.cx + c.f * xn, c.cy + c.fy * yn, &u, &v);
  EXPECT_NEAR(c.cx + c.f * xd, u, 1e-9);
  EXPECT_NEAR(c.cy + c.fy * yd, v, 1e-9);
  // Undoes the result just computed and must land on the starting point, with a looser tolerance
  // than the forward formula.
  camUndistort(c, u, v, &xu, &yu);
  EXPECT_NEAR(c.cx + c.f * xn, xu, 1e-6);
  EXPECT_NEAR(c.cy + c.fy * yn, yu, 1e-6);
}

}  // namespace
