/*
 * Renders a set of calibration photographs from a known rig, and later grades an estimated rig
 * against that one. calphotosWrite lists all shots first, renders them in parallel and writes the
 * rig file last, so that the file's presence marks a complete set. writeTruth adds to it the board
 * and the picture areas where the boards were seen, and calphotosCompare reads those areas back to
 * limit the lens grading. The rendering jobs share the finished shot list, which they only read,
 * and an atomic failure flag.
 */
#include "simulate/calphotos.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/parallel.h"
#include "calibrate/calset.h"
#include "formats/quote.h"
#include "scanner/rig.h"
#include "simulate/calgrade.h"

namespace {

// One photograph to render. Its place in the list determines its noise seed, so changing the order
// of the shots changes the pictures.
struct Shot {
  int camera;
  int number;  // pose (from 1) or angle
  // Nonzero for the board on the turntable: number is then an angle, and the file gets a turntable
  // name instead of a pose name.
  int turntable;
  ChessPose pose;
};

// Photograph j of the set (its seed follows from j, whichever thread renders it).
void renderShot(const CamRig *rig, ChessBoard b, const RenderSettings *s, const std::string &dir,
                const std::vector<Shot> &shots, int j, std::atomic<int> *failed) {
  char name[256];
  const Shot &shot = shots[j];
  // The arithmetic is unsigned and wraps at 64 bits, which is harmless for a seed. Counting from j
  // + 1 gives the first photograph an offset of its own too.
  const unsigned long long seed = s->seed * 0x100000001B3ull + (unsigned long long)(j + 1) * 0x9E3779B97F4A7C15ull;
  Image *img = chessRender(rig, shot.camera, b, shot.pose, s, seed);
  if (!img) {
    std::fprintf(stderr, "lumisim: not enough memory for a calibration photograph\n");
    failed->store(1);
    return;
  }
  if (shot.turntable)
    calsetTurntableName(name, sizeof name, shot.camera, shot.number, "bmp");
  else
    calsetPoseName(name, sizeof name, shot.camera, shot.number, "bmp");
  const int ok = imgWriteBMP(img, (dir + "/" + name).c_str());
  imgDestroy(img);
  // The image is already released here, whether or not it could be written. Jobs only ever set the
  // flag, so it does not matter which one fails first.
  if (!ok) failed->store(1);
}

// The box of every inner corner of the poses in each camera's picture, rows from the top.
void seenBoxes(const CamRig *rig, ChessBoard b, const std::vector<ChessPose> &poses, double box[2][4]) {
  for (int c = 0; c < 2; c++) {
    const RenderView v = renderRigCameraView(rig, c + 1);
    // The box starts inside out, so the first corner that projects sets all four edges.
    box[c][0] = box[c][1] = 1e300;
    box[c][2] = box[c][3] = -1e300;
    for (const ChessPose &p : poses) {
      for (int r = 0; r < b.rows; r++) {
        for (int k = 0; k < b.cols; k++) {
          double x, y;
          if (!renderProject(v, chessCorner(b, p, k, r), &x, &y)) continue;
          // renderProject counts rows from the bottom. In a picture 480 high, row 479 becomes row
          // 0 at the top.
          y = (v.height - 1) - y;
          box[c][0] = std::min(box[c][0], x);
          box[c][1] = std::min(box[c][1], y);
          box[c][2] = std::max(box[c][2], x);
          box[c][3] = std::max(box[c][3], y);
        }
      }
    }
  }
}

// box: where the boards in front of the cameras were seen; null for a set of the turntable's
// photographs alone, which tells nothing of the lenses.
int writeTruth(const CamRig *rig, ChessBoard b, const double (*box)[4], const std::string &path) {
  char *text = nullptr;
  size_t size = 0;
  // rigWrite needs a stream, and its text is caught in memory so that more keys can be added
  // before it goes to disk. The buffer and its size are settled only once the stream is closed,
  // and the buffer must then be freed here.
  FILE *mem = open_memstream(&text, &size);
  if (!mem) return 0;
  const int ok = rigWrite(mem, rig);
  std::fclose(mem);
  std::string s(text ? text : "", size);
  std::free(text);
  // The last brace at the start of a line closes the outermost object. The new keys go in front of
  // it, each led by a comma, which keeps the text valid JSON as long as rigWrite ends in this way.
  const size_t end = s.rfind("\n}");
  if (!ok || end == std::string::npos) return 0;
  char extra[512];
  // Seventeen significant digits let the square's size be read back as exactly the same double.
  std::snprintf(extra, sizeof extra, ",\n  \"calibration_board\": {\"cols\": %d, \"rows\": %d, \"square\": %.17g}",
                b.cols, b.rows, b.square);
  std::string more = extra;
  if (box) {
    std::snprintf(extra, sizeof extra, ",\n  \"boards_seen\": [[%.1f, %.1f, %.1f, %.1f], [%.1f, %.1f, %.1f, %.1f]]",
                  box[0][0], box[0][1], box[0][2], box[0][3], box[1][0], box[1][1], box[1][2], box[1][3]);
    more += extra;
  }
  s.insert(end, more);
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return 0;
  const int written = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  // The file is closed first, even after a short write. Closing also flushes the buffer, so a full
  // disk may show only here, and both results must be good.
  return std::fclose(f) == 0 && written;
}

}  // namespace

// Gives 0 when the whole set and its rig file are written, and 1 after a message otherwise.
int calphotosWrite(const CamRig *rig, ChessBoard board, double standTilt, int poses, const RenderSettings *s,
                   int threads, const char *dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "lumisim: cannot create the folder \"%s\": %s\n", Quoted(dir).c_str(), ec.message().c_str());
    return 1;
  }
  const std::string truth = std::string(dir) + "/" + CALPHOTOS_TRUTH;
  std::remove(truth.c_str());  // an interrupted run must not look complete
  std::vector<Shot> shots;
  std::vector<ChessPose> front;
  try {
    front.resize(poses);
    if (!chessFrontPoses(rig, board, poses, s->seed, front.data())) {
      std::fprintf(stderr,
                   "lumisim: a %dx%d board of squares of %g does not fit in both cameras' pictures; "
                   "try a smaller --square\n",
                   board.cols, board.rows, board.square);
      return 1;
    }
    // Both cameras take each pose in turn, so with 10 poses shots 0 to 19 are the front ones and
    // the turntable's begin at 20.
    for (int p = 0; p < poses; p++)
      for (int c = 1; c <= 2; c++) shots.push_back(Shot{c, p + 1, 0, front[p]});
    for (int i = 0; i < rig->angleCount; i++) {
      const int angle = camRigAngle(rig, i);
      const ChessPose p = chessTurntablePose(rig, board, angle, standTilt);
      for (int c = 1; c <= 2; c++) {
        // This is only a warning: the photograph is still rendered, and the set still counts as
        // complete.
        if (!chessInView(rig, c, board, p))
          std::fprintf(stderr, "lumisim: at angle %d the board on the turntable is not wholly in camera %d's view, "
                       "or turns its back to it\n",
                       angle, c);
        shots.push_back(Shot{c, angle, 1, p});
      }
    }
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "lumisim: not enough memory for the calibration photographs\n");
    return 1;
  }
  std::printf("lumisim: rendering %zu calibration photographs (%d poses, %d turntable angles, board %dx%d of %g) "
              "into %s with %d thread(s)\n",
              shots.size(), poses, rig->angleCount, board.cols, board.rows, board.square, Quoted(dir).c_str(), threads);
  std::fflush(stdout);
  std::atomic<int> failed(0);
  const std::string folder = dir;
  // failed is read after all jobs have ended, so a single bad photograph is enough to withhold the
  // rig file.
  parallelFor((int)shots.size(), threads, [&](int j) { renderShot(rig, board, s, folder, shots, j, &failed); },
              &failed);
  if (failed.load()) {
    std::fprintf(stderr, "lumisim: the calibration photographs in %s are incomplete\n", Quoted(dir).c_str());
    return 1;
  }
  double box[2][4];
  // Only the front poses count towards the boxes, not the turntable ones. With no front poses the
  // boxes stay inside out, which is why a null is passed on below.
  seenBoxes(rig, board, front, box);
  if (!writeTruth(rig, board, poses > 0 ? box : nullptr, truth)) {
    // Some failures in writeTruth set no errno, such as a missing closing brace, and EIO then
    // supplies the text.
    std::fprintf(stderr, "lumisim: cannot write \"%s\": %s\n", Quoted(truth.c_str()).c_str(), std::strerror(errno ? errno : EIO));
    // A partly written rig file would make the set look complete.
    std::remove(truth.c_str());
    return 1;
  }
  std::printf("lumisim: done; the true rig is %s\n", Quoted(truth.c_str()).c_str());
  return 0;
}

// Gives 2 when either rig file cannot be read, and 0 once the comparison is printed, however large
// the errors are.
int calphotosCompare(const char *truthPath, const char *estimatePath, FILE *out) {
  CamRig truth, estimate;
  char why[512];
  if (!rigRead(truthPath, &truth, why, sizeof why)) {
    std::fprintf(stderr, "lumisim: rig file \"%s\": %s\n", Quoted(truthPath).c_str(), why);
    return 2;
  }
  if (!rigRead(estimatePath, &estimate, why, sizeof why)) {
    std::fprintf(stderr, "lumisim: rig file \"%s\": %s\n", Quoted(estimatePath).c_str(), why);
    return 2;
  }
  // The boxes where the boards were seen, when the truth is lumisim's.
  double box[2][4];
  int boxes = 0;
  try {
    // The file is parsed a second time because rigRead hands back only the rig, not the added
    // keys.
    std::ifstream in(truthPath);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json j = nlohmann::json::parse(text.str());
    if (j.contains("boards_seen")) {
      for (int c = 0; c < 2; c++)
        for (int i = 0; i < 4; i++) box[c][i] = j["boards_seen"].at(c).at(i).get<double>();
      // Set only after all eight numbers have been read, so a box filled in part is never used.
      boxes = 1;
    }
  } catch (const std::exception &) {
    boxes = 0;  // graded over the whole picture
  }
  CalGrade g;
  calgradeCompare(&truth, &estimate, boxes ? box : nullptr, &g);
  calgradePrint(&g, out);
  return 0;
}
