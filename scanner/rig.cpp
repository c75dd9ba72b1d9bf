/*
 * Turns the JSON text of a rig into a CamRig and back. Reading goes over the text twice: a SAX
 * pass finds the place of a syntax error, an overflowing number or a repeated key, then a DOM
 * parse gives the tree that the field readers walk. The readers give 1, or 0 once the reason is in
 * why, so the first failure ends the work. The record is built in a local copy and stored in the
 * caller's after the last check. Cameras are converted from the file's frame to the program's on
 * reading and back on writing, so the two conversions must change together.
 */
#include "scanner/rig.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "formats/file.h"
#include "scanner/rig_check.h"

using nlohmann::json;

static const int RIG_CAMERAS = 2;

// The child of an object, or null.
static const json *member(const json &node, const char *name) {
  if (!node.is_object()) return nullptr;
  json::const_iterator it = node.find(name);
  // The pointer goes into the tree, so it holds only while rigParse's root lives.
  return it == node.end() ? nullptr : &*it;
}

// Gives 0 both for a node that is not a number and for a number that is not finite, so callers
// that word the two differently test is_number first.
static int finiteNumber(const json &node, double *v) {
  if (!node.is_number()) return 0;
  *v = node.get<double>();
  return std::isfinite(*v);
}

// The numbers of a matrix in row order and its shape: a flat array (one row), an array of
// rows, or an OpenCV FileStorage matrix. Gives 1, 0 for another shape, -1 for a number
// that is not finite.
static int flatten(const json &node, std::vector<double> *out, int *rows, int *cols) {
  out->clear();
  const json *data = &node;
  if (node.is_object()) {
    const json *type = member(node, "type_id"), *r = member(node, "rows"), *c = member(node, "cols");
    const json *dt = member(node, "dt");
    data = member(node, "data");
    double rv, cv;
    if (!type || !type->is_string() || type->get_ref<const std::string &>() != "opencv-matrix") return 0;
    if (!dt || !dt->is_string() || !data || !data->is_array()) return 0;
    if (!r || !c || !finiteNumber(*r, &rv) || !finiteNumber(*c, &cv)) return 0;
    // The range is tested before the casts to int, since casting a double outside int's range is
    // undefined.
    if (rv < 1 || cv < 1 || rv > 16 || cv > 16 || rv != (int)rv || cv != (int)cv) return 0;
    if (data->size() != (size_t)(rv * cv)) return 0;
    *rows = (int)rv;
    *cols = (int)cv;
  } else if (node.is_array() && !node.empty() && node[0].is_array()) {
    *rows = (int)node.size();
    *cols = (int)node[0].size();
    for (const json &row : node) {
      // The first row sets the width: [[1, 2], [3]] is refused here, its second row having 1
      // number and not 2.
      if (!row.is_array() || row.size() != (size_t)*cols) return 0;
      for (const json &x : row) {
        double v;
        if (!x.is_number()) return 0;
        if (!finiteNumber(x, &v)) return -1;
        out->push_back(v);
      }
    }
    // Returns here because data still points at the outer array, whose elements are rows and not
    // numbers.
    return 1;
  } else if (node.is_array()) {
    *rows = 1;
    *cols = (int)node.size();
  } else {
    return 0;
  }
  // Reached by an OpenCV matrix, with data on its inner array, and by a flat array, with data on
  // node itself. An empty flat array passes with cols 0 and is refused by readMatrix's count.
  for (const json &x : *data) {
    double v;
    if (!x.is_number()) return 0;
    if (!finiteNumber(x, &v)) return -1;
    out->push_back(v);
  }
  return 1;
}

// A rows x cols matrix (a vector when rows is 1: a row, a column or a flat array) from
// field name of parent.
static int readMatrix(const json &parent, const std::string &path, const char *name, int rows,
                      int cols, double *out, char *why, size_t whySize) {
  const std::string field = path + name;
  const json *node = member(parent, name);
  if (!node) return rigcheckFail(why, whySize, field, "missing");
  std::vector<double> v;
  int r = 0, c = 0;
  int ok = flatten(*node, &v, &r, &c);
  // The -1 must be caught here: !ok below is false for it, and a fitting shape would let the copy
  // run past a v that was cut short.
  if (ok < 0) return rigcheckFail(why, whySize, field, "holds a number that is not finite");
  // A vector is taken in either direction: for cols 3, the shapes 1 x 3 and 3 x 1 both fit, and
  // row order gives the same three numbers. ok is tested as well, since flatten may set the shape
  // before it refuses an entry.
  const int fits = rows == 1 ? (r == 1 || c == 1) && r * c == cols : r == rows && c == cols;
  if (!ok || !fits) {
    if (rows == 1) return rigcheckFail(why, whySize, field, "expected %d numbers", cols);
    return rigcheckFail(why, whySize, field, "expected a %d x %d matrix", rows, cols);
  }
  for (int i = 0; i < rows * cols; i++) out[i] = v[i];
  return 1;
}

static int readWhole(const json &parent, const std::string &path, const char *name, int lo, int hi,
                     int *out, char *why, size_t whySize) {
  const std::string field = path + name;
  const json *node = member(parent, name);
  if (!node) return rigcheckFail(why, whySize, field, "missing");
  double v;
  if (!node->is_number()) return rigcheckFail(why, whySize, field, "expected a number");
  if (!finiteNumber(*node, &v)) return rigcheckFail(why, whySize, field, "holds a number that is not finite");
  if (v != std::floor(v) || v < lo || v > hi)
    return rigcheckFail(why, whySize, field, "expected a whole number from %d to %d", lo, hi);
  *out = (int)v;
  return 1;
}

// A value of the file's camera frame (y down, z along the view) in ours (y up, -z along the
// view), and back; exact, and 0 stays +0.
static double flip(double v) { return 0.0 - v; }

// Reads and checks one camera in the order size, K, D, R, centre, lens, since later steps lean on
// earlier ones: the focal limit needs the size, and turning T into a centre needs a proven
// rotation. cam is filled before the lens check, so a failure may leave it changed; rigParse
// passes its local record. centreField receives the name of the field that placed the centre, for
// rigcheckGeometry's messages.
static int readCamera(const json &node, int index, CameraModel *cam, std::string *centreField, char *why,
                      size_t whySize) {
  char prefix[32];
  snprintf(prefix, sizeof prefix, "cameras[%d].", index);
  const std::string path = prefix;
  // Drops the trailing dot, so that the message names cameras[0] itself.
  if (!node.is_object()) return rigcheckFail(why, whySize, path.substr(0, path.size() - 1), "expected an object");
  double size[2], k[9], d[CAM_DISTORTION], r[9], t[3];
  if (!readMatrix(node, path, "image_size", 1, 2, size, why, whySize)) return 0;
  // These bounds make the later casts to int exact, and a side of at least 1 keeps width - 1 and
  // height - 1 from going negative.
  for (int i = 0; i < 2; i++) {
    if (size[i] != std::floor(size[i]) || size[i] < 1 || size[i] > RIG_MAX_IMAGE_SIDE)
      return rigcheckFail(why, whySize, path + "image_size", "expected a width and a height from 1 to %d",
                        RIG_MAX_IMAGE_SIDE);
  }
  if (!readMatrix(node, path, "K", 3, 3, k, why, whySize)) return 0;
  // Only fx, fy, cx and cy are carried into cam, so a skew in k[1] would be dropped silently if it
  // were let through.
  if (!(k[0] > 0 && k[4] > 0) || k[1] != 0 || k[3] != 0 || k[6] != 0 || k[7] != 0 || k[8] != 1)
    return rigcheckFail(why, whySize, path + "K", "expected [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] with fx, fy > 0");
  const double side = std::fmax(size[0], size[1]);
  // For a 1920 x 1080 picture the limit is 1000 * 1920 = 1920000 pixels.
  if (std::fmax(k[0], k[4]) > RIG_MAX_FOCAL_SIDES * side)
    return rigcheckFail(why, whySize, path + "K", "a focal length of %g pixels, beyond %g times the picture's %.0f: "
                      "neighbouring pixels would see along one ray", std::fmax(k[0], k[4]), RIG_MAX_FOCAL_SIDES, side);
  // Five coefficients, or the rational model's eight.
  const json *lens = member(node, "D");
  int lensCount = CAM_DISTORTION_STANDARD;
  if (lens && lens->is_array() && lens->size() == (size_t)CAM_DISTORTION) lensCount = CAM_DISTORTION;
  // contains must come before the [] access: on a const json object, [] with an absent key is
  // undefined.
  if (lens && lens->is_object() && lens->contains("data") && (*lens)["data"].is_array() &&
      (*lens)["data"].size() == (size_t)CAM_DISTORTION)
    lensCount = CAM_DISTORTION;
  // With five coefficients the last three stay 0, which makes the rational model's denominator 1.
  for (double &v : d) v = 0;
  if (!readMatrix(node, path, "D", 1, lensCount, d, why, whySize)) return 0;
  if (!readMatrix(node, path, "R", 3, 3, r, why, whySize)) return 0;
  // worst becomes the largest entry of R R^T - I: dot is row i times row j, which for a rotation
  // is 1 when i equals j and 0 otherwise.
  double worst = 0;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double dot = r[3 * i] * r[3 * j] + r[3 * i + 1] * r[3 * j + 1] + r[3 * i + 2] * r[3 * j + 2];
      worst = std::fmax(worst, std::fabs(dot - (i == j)));
    }
  }
  // A mirror also satisfies R R^T = I, but its determinant is -1, so the sign has to be tested
  // too.
  const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                     r[2] * (r[3] * r[7] - r[4] * r[6]);
  if (worst > RIG_ROTATION_TOL || det < 0)
    return rigcheckFail(why, whySize, path + "R", "not a rotation (R R^T - I up to %.3g, determinant %.3g)", worst, det);
  const json *centre = member(node, "C"), *translation = member(node, "T");
  // Equal null tests cover both cases, neither given and both given; past this check exactly one
  // of the pointers is set.
  if ((centre != nullptr) == (translation != nullptr))
    return rigcheckFail(why, whySize, path + "C", "give the centre C or the translation T, one of them");
  const char *centreName = centre ? "C" : "T";
  if (!readMatrix(node, path, centreName, 1, 3, t, why, whySize)) return 0;
  if (translation) {
    // C = -R^T T.
    double c[3];
    // R's transpose serves as its inverse, which the rotation check above allows. With R the
    // identity and T = (0, 0, 5) the centre is (0, 0, -5). The result needs its own array, as each
    // component reads all of the old t.
    for (int i = 0; i < 3; i++) c[i] = -(r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]);
    for (int i = 0; i < 3; i++) t[i] = c[i];
  }
  if (!(rigcheckLargest(t) <= RIG_MAX_COORDINATE))
    return rigcheckFail(why, whySize, path + centreName, "puts the centre at a coordinate beyond %g", RIG_MAX_COORDINATE);
  cam->f = k[0];
  cam->fy = k[4];
  cam->cx = k[2];
  cam->width = (int)size[0];
  cam->height = (int)size[1];
  // Rows are counted from the other edge: with height 480, a file's cy of 100 becomes 479 - 100 =
  // 379.
  cam->cy = (cam->height - 1) - k[5];
  cam->k[0] = d[0];
  cam->k[1] = d[1];
  // Of the lens's coefficients only p1 depends on which way y points, so it alone changes sign.
  cam->k[2] = flip(d[2]);
  for (int i = 3; i < CAM_DISTORTION; i++) cam->k[i] = d[i];
  // The second and third rows give the camera's y and z, and both are negated; the two sign
  // changes cancel in the determinant, so this stays a rotation.
  cam->R = matMake(r[0], r[1], r[2], 0,
                   flip(r[3]), flip(r[4]), flip(r[5]), 0,
                   flip(r[6]), flip(r[7]), flip(r[8]), 0,
                   0, 0, 0, 1);
  // The centre is in world coordinates, which the change of camera frame does not touch, so
  // nothing is flipped.
  cam->C = vecMake(t[0], t[1], t[2], 1);
  *centreField = path + centreName;
  return rigcheckLens(*cam, path, why, whySize);
}

// Follows the parse to tell, when the text is not JSON, in which field it fails; a number
// beyond the doubles' range (the only non-finite number JSON can spell) fails the parse.
struct FieldTracker : nlohmann::json_sax<json> {
  // One open object or array around the parser's place. An array uses index, the number of
  // elements finished so far; an object uses key, its latest key, and keys, those seen in it up to
  // now.
  struct Level {
    int array;
    size_t index;
    std::string key;
    std::set<std::string> keys;
  };
  std::vector<Level> levels;
  // field is fixed when the parse stops, from the levels then open. It is empty for a fault at the
  // top level or before an object's first key.
  std::string field, token;
  size_t position = 0;
  int overflow = 0;
  int duplicate = 0;  // a key given twice in one object: field names it

  // Runs once a value is complete, a scalar or a whole container, so that index moves on to the
  // next element. An object needs nothing, since its next key replaces the last.
  void valueDone() {
    if (!levels.empty() && levels.back().array) levels.back().index++;
  }
  bool null() override { return valueDone(), true; }
  bool boolean(bool) override { return valueDone(), true; }
  bool number_integer(number_integer_t) override { return valueDone(), true; }
  bool number_unsigned(number_unsigned_t) override { return valueDone(), true; }
  bool number_float(number_float_t, const string_t &) override { return valueDone(), true; }
  bool string(string_t &) override { return valueDone(), true; }
  bool binary(binary_t &) override { return valueDone(), true; }
  bool start_object(std::size_t) override {
    levels.push_back(Level{0, 0, "", {}});
    return true;
  }
  // Returning false stops the parse: {"a": 1, "a": 2} ends at the second key, with field "a". A
  // key comes only inside an object, so levels is not empty here.
  bool key(string_t &k) override {
    levels.back().key = k;
    if (levels.back().keys.insert(k).second) return true;
    duplicate = 1;
    field = path();
    return false;
  }
  bool end_object() override {
    // The pop must come first: the finished object counts as an element of the level around it,
    // not of itself.
    levels.pop_back();
    return valueDone(), true;
  }
  bool start_array(std::size_t) override {
    levels.push_back(Level{1, 0, "", {}});
    return true;
  }
  bool end_array() override {
    levels.pop_back();
    return valueDone(), true;
  }
  // valueDone has not run for the failing value, so index still points at it: in [1, 1e999] the
  // field is "[1]".
  bool parse_error(std::size_t at, const std::string &last, const nlohmann::detail::exception &ex) override {
    position = at;
    token = last;
    overflow = ex.id == 406;  // out_of_range.406: number overflow
    field = path();
    return false;
  }
  // The field being read, as messages name it ("cameras[1].K[0][2]").
  std::string path() const {
    std::string p;
    // An object at key cameras, an array at 1, an object at key K and arrays at 0 and 2 join as
    // cameras[1].K[0][2].
    for (const Level &l : levels) {
      if (l.array) {
        p += "[" + std::to_string(l.index) + "]";
      } else {
        p += (p.empty() ? "" : ".") + l.key;
      }
    }
    return p;
  }
};

// Bytes of the file shown in a message: printable ASCII only, at most 40.
static std::string printable(std::string s) {
  if (s.size() > 40) s.resize(40);
  // Where char is signed, a byte above 127 is negative and fails the first test; where it is
  // unsigned, it fails the second.
  for (char &c : s)
    if (c < 0x20 || c > 0x7e) c = '?';
  return s;
}

int rigParse(const char *text, size_t size, CamRig *rig, char *why, size_t whySize) {
  FieldTracker tracker;
  // This pass keeps no values and runs for its diagnosis: the DOM parse below would accept a
  // repeated key and, with exceptions off, could not tell where a text fails.
  if (!json::sax_parse(text, text + size, &tracker)) {
    if (tracker.duplicate)
      return rigcheckFail(why, whySize, printable(tracker.field), "given twice (JSON would keep the last silently)");
    tracker.token = printable(tracker.token);
    tracker.field = printable(tracker.field);
    const char *what = tracker.overflow ? "holds a number that is not finite" : "not valid JSON";
    if (tracker.field.empty()) {
      snprintf(why, whySize, "%s at byte %zu", what, tracker.position);
      return 0;
    }
    return rigcheckFail(why, whySize, tracker.field, "%s at byte %zu (\"%s\")", what, tracker.position,
                      tracker.token.c_str());
  }
  const json root = json::parse(text, text + size, nullptr, false);
  if (root.is_discarded()) {
    snprintf(why, whySize, "not valid JSON");
    return 0;
  }
  if (!root.is_object()) {
    snprintf(why, whySize, "not a JSON object");
    return 0;
  }
  // The built-in rig supplies what the file does not set. A file with a turntable never assigns
  // r.turntable, so the built-in record's value is what makes rigcheckGeometry test the turntable.
  CamRig r = camBuiltInRig();
  const json *cameras = member(root, "cameras");
  if (!cameras) return rigcheckFail(why, whySize, "cameras", "missing");
  if (!cameras->is_array() || cameras->size() != (size_t)RIG_CAMERAS)
    return rigcheckFail(why, whySize, "cameras", "expected an array of %d cameras", RIG_CAMERAS);
  std::string centreField[RIG_CAMERAS];
  for (int c = 0; c < RIG_CAMERAS; c++)
    if (!readCamera((*cameras)[c], c, &r.camera[c], &centreField[c], why, whySize)) return 0;

  // Neither field means the cameras alone. Angles without a turntable are refused at once, a
  // turntable without angles only after its geometry has been checked.
  const json *turntable = member(root, "turntable");
  const json *angles = member(root, "angles");
  // The cameras alone (a calibration without the turntable): one angle, nothing turned.
  if (!turntable && !angles) {
    // Must be cleared before rigcheckGeometry, which chooses its checks by it.
    r.turntable = 0;
    r.angleCount = 1;
    if (!rigcheckGeometry(&r, centreField, why, whySize)) return 0;
    *rig = r;
    return 1;
  }
  if (!turntable)
    return rigcheckFail(why, whySize, "turntable", "missing, but \"angles\" given: a scan of several angles needs "
                      "the turntable's axis");
  if (!turntable->is_object()) return rigcheckFail(why, whySize, "turntable", "expected an object");
  double point[3], axis[3];
  if (!readMatrix(*turntable, "turntable.", "point", 1, 3, point, why, whySize)) return 0;
  if (!readMatrix(*turntable, "turntable.", "axis", 1, 3, axis, why, whySize)) return 0;
  if (!(rigcheckLargest(point) <= RIG_MAX_COORDINATE))
    return rigcheckFail(why, whySize, "turntable.point", "a coordinate beyond %g", RIG_MAX_COORDINATE);
  const double longest = rigcheckLargest(axis);
  if (longest == 0) return rigcheckFail(why, whySize, "turntable.axis", "zero, so it gives no direction");
  // Scaled by a power of two, exactly: any length squares without overflow or underflow,
  // and a direction that was already fine keeps every bit of its alignment.
  const int exponent = std::ilogb(longest);
  // ilogb gives the e with 2^e <= longest < 2^(e+1). For the axis (0, 0, 12) e is 3 and the result
  // is (0, 0, 1.5). A zero axis has no such e, so it is refused before.
  for (double &a : axis) a = std::scalbn(a, -exponent);
  r.axisPoint = vecMake(point[0], point[1], point[2], 1);
  r.axisDirection = vecMake(axis[0], axis[1], axis[2], 0);
  if (!rigcheckGeometry(&r, centreField, why, whySize)) return 0;

  if (!angles) return rigcheckFail(why, whySize, "angles", "missing");
  if (!angles->is_object()) return rigcheckFail(why, whySize, "angles", "expected an object");
  if (!readWhole(*angles, "angles.", "first", 0, RIG_MAX_ANGLE, &r.firstAngle, why, whySize)) return 0;
  if (!readWhole(*angles, "angles.", "step", 1, RIG_MAX_ANGLE, &r.angleStep, why, whySize)) return 0;
  if (!readWhole(*angles, "angles.", "count", 1, RIG_MAX_ANGLES, &r.angleCount, why, whySize)) return 0;
  // First 0, step 30 and count 12 reach 330; with count 35 they would reach 1020 and be refused.
  const long long last = r.firstAngle + (long long)(r.angleCount - 1) * r.angleStep;
  if (last > RIG_MAX_ANGLE)
    return rigcheckFail(why, whySize, "angles.count",
                      "%d angles from %d in steps of %d reach %lld, beyond the three digits of the "
                      "photographs' names",
                      r.angleCount, r.firstAngle, r.angleStep, last);
  *rig = r;
  return 1;
}

// What a path that is not a regular file is, for the message.
static const char *fileKind(const char *path) {
  struct stat st;
  // The path is looked at afresh, so it may have changed or gone since the open; the plain wording
  // then serves. stat follows symbolic links, so a link to a folder is called a folder.
  if (stat(path, &st) != 0) return "not a regular file";
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device, not a regular file";
  if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
  return "not a regular file";
}

int rigRead(const char *path, CamRig *rig, char *why, size_t whySize) {
  int notRegular;
  FILE *f = fileOpenRegular(path, "rb", &notRegular);
  if (!f) {
    snprintf(why, whySize, "cannot be read (%s)", notRegular ? fileKind(path) : strerror(errno));
    return 0;
  }
  std::vector<char> text;
  char buf[4096];
  size_t n;
  // The size is tested before each chunk is added, so text can pass the limit by at most one
  // buffer, enough to tell a file that is too large from one that just fits.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= RIG_MAX_FILE_SIZE)
    text.insert(text.end(), buf, buf + n);
  // Both are saved before fclose, which may change errno and after which f can no longer be asked.
  const int bad = ferror(f);
  const int err = errno;
  fclose(f);
  if (bad) {
    // With errno 0 the message would speak of success, so EIO takes its place.
    snprintf(why, whySize, "cannot be read (%s)", strerror(err ? err : EIO));
    return 0;
  }
  if (text.size() > RIG_MAX_FILE_SIZE) {
    snprintf(why, whySize, "larger than %zu bytes", RIG_MAX_FILE_SIZE);
    return 0;
  }
  return rigParse(text.data(), text.size(), rig, why, whySize);
}

// ---- Writing ----

// Whole numbers as such, others in the shortest %g form that reads back as the same double.
static void shortest(char *buf, size_t size, double v) {
  // Without this branch 480 would come out as 4.8e+02, the first %g form that reads back equal.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    snprintf(buf, size, "%.0f", v);
    return;
  }
  // 17 significant digits tell any two doubles apart, so a finite v finds its match within the
  // loop: 0.1 at one digit, a third at 16.
  for (int digits = 1; digits <= 17; digits++) {
    snprintf(buf, size, "%.*g", digits, v);
    if (strtod(buf, nullptr) == v) return;
  }
}

static void writeRow(FILE *out, const double *v, int n) {
  // The longest number has a sign, 17 digits, a point and an exponent such as e+308, 24 characters
  // in all.
  char num[32];
  fputc('[', out);
  for (int i = 0; i < n; i++) {
    shortest(num, sizeof num, v[i]);
    fprintf(out, "%s%s", i ? ", " : "", num);
  }
  fputc(']', out);
}

// Undoes readCamera's conversions: cy through the height, p1 and the lower two rows of R by sign.
// The centre is written as C even when the file gave T. Single writes go unchecked because the
// stream's error flag stays set for the ferror at the end.
int rigWrite(FILE *out, const CamRig *rig) {
  fputs("{\n  \"cameras\": [\n", out);
  for (int c = 0; c < RIG_CAMERAS; c++) {
    const CameraModel &cam = rig->camera[c];
    const double size[2] = {(double)cam.width, (double)cam.height};
    const double k[3][3] = {{cam.f, 0, cam.cx}, {0, cam.fy, (cam.height - 1) - cam.cy}, {0, 0, 1}};
    const double d[CAM_DISTORTION] = {cam.k[0], cam.k[1], flip(cam.k[2]), cam.k[3], cam.k[4], cam.k[5], cam.k[6], cam.k[7]};
    // Five numbers lose nothing here, since readCamera fills the other three with 0.
    const int lensCount = cam.k[5] == 0 && cam.k[6] == 0 && cam.k[7] == 0 ? CAM_DISTORTION_STANDARD : CAM_DISTORTION;
    double r[3][3];
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        double v = matGet(cam.R, i + 1, j + 1);
        r[i][j] = i == 0 ? v : flip(v);
      }
    }
    const double centre[3] = {cam.C.x, cam.C.y, cam.C.z};
    fputs("    {\n      \"image_size\": ", out);
    writeRow(out, size, 2);
    fputs(",\n      \"K\": [", out);
    for (int i = 0; i < 3; i++) {
      if (i) fputs(", ", out);
      writeRow(out, k[i], 3);
    }
    fputs("],\n      \"D\": ", out);
    writeRow(out, d, lensCount);
    fputs(",\n      \"R\": [", out);
    for (int i = 0; i < 3; i++) {
      fputs(i ? ",\n            " : "", out);
      writeRow(out, r[i], 3);
    }
    fputs("],\n      \"C\": ", out);
    writeRow(out, centre, 3);
    fputs(c + 1 < RIG_CAMERAS ? "\n    },\n" : "\n    }\n", out);
  }
  // The angles are left out too: rigParse refuses angles without a turntable.
  if (!rig->turntable) {
    fputs("  ]\n}\n", out);
    return !ferror(out);
  }
  const double point[3] = {rig->axisPoint.x, rig->axisPoint.y, rig->axisPoint.z};
  const double axis[3] = {rig->axisDirection.x, rig->axisDirection.y, rig->axisDirection.z};
  fputs("  ],\n  \"turntable\": {\"point\": ", out);
  writeRow(out, point, 3);
  fputs(", \"axis\": ", out);
  writeRow(out, axis, 3);
  fprintf(out, "},\n  \"angles\": {\"first\": %d, \"step\": %d, \"count\": %d}\n}\n", rig->firstAngle,
          rig->angleStep, rig->angleCount);
  return !ferror(out);
}
