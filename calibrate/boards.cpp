#include "calibrate/boards.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "base/parallel.h"
#include "calibrate/calset.h"
#include "calibrate/corners.h"
#include "calibrate/picture.h"
#include "formats/quote.h"

// The photographs named as calibration photographs in the folder, in the order kind,
// camera, number. Gives 1, or 0 with why.
int boardsList(const CalibOptions *o, std::vector<CalibPhoto> *photos, std::string *why) {
  std::error_code ec;
  std::filesystem::directory_iterator it(o->in, ec), end;
  if (ec) {
    *why = calibFormat("cannot read the folder \"%s\": %s", Quoted(o->in.c_str()).c_str(), ec.message().c_str());
    return 0;
  }
  std::string misnamed, hint;
  int misnamedCount = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    CalibPhoto p;
    int ext;
    char how[256];
    const int verdict = calsetCheckName(name.c_str(), &p.kind, &p.camera, &p.number, &ext, how, sizeof how);
    // A photograph the user meant to give is never skipped without a word: the first
    // misnamed one (in name order, so the message does not depend on the folder's) is named.
    if (verdict < 0 && (misnamed.empty() || name < misnamed)) {
      misnamed = name;
      hint = how;
    }
    misnamedCount += verdict < 0;
    if (verdict <= 0) continue;
    p.name = name;
    p.width = p.height = 0;
    p.found = p.atEdge = p.used = 0;
    p.rms = -1;
    photos->push_back(p);
  }
  if (ec) {
    *why = calibFormat("cannot read the folder \"%s\": %s", Quoted(o->in.c_str()).c_str(), ec.message().c_str());
    return 0;
  }
  if (misnamedCount) {
    *why = calibFormat("\"%s\" in \"%s\" is not named as a calibration photograph: %s%s", Quoted(misnamed.c_str()).c_str(),
                       Quoted(o->in.c_str()).c_str(), hint.c_str(),
                       misnamedCount > 1 ? calibFormat(" (and %d more misnamed)", misnamedCount - 1).c_str() : "");
    return 0;
  }
  std::sort(photos->begin(), photos->end(), [](const CalibPhoto &a, const CalibPhoto &b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.camera != b.camera) return a.camera < b.camera;
    if (a.number != b.number) return a.number < b.number;
    return a.name < b.name;
  });
  for (size_t i = 1; i < photos->size(); i++) {
    const CalibPhoto &a = (*photos)[i - 1], &b = (*photos)[i];
    if (a.kind == b.kind && a.camera == b.camera && a.number == b.number) {
      *why = calibFormat("\"%s\" and \"%s\" are the same photograph; keep one", a.name.c_str(), b.name.c_str());
      return 0;
    }
  }
  return 1;
}

namespace {

struct Work {
  const CalibOptions *o;
  std::vector<CalibPhoto> *photos;
  std::vector<int> order;  // photographs to do
  std::vector<int> hint;   // per photograph: a stretch to try first
  std::vector<std::string> failure;  // per photograph: why it could not be read
};

void findOne(Work *w, int i) {
  CalibPhoto &p = (*w->photos)[i];
  try {
    cv::Mat grey;
    const Status s = pictureReadGrey(w->o->in + "/" + p.name, &grey);
    if (!s.ok) {
      w->failure[i] = s.message;
      return;
    }
    p.width = grey.cols;
    p.height = grey.rows;
    CornersFound f;
    const int verdict = cornersFind(grey, w->o->cols, w->o->rows, w->hint[i], &f);
    p.found = verdict == CORNERS_FOUND;
    p.atEdge = verdict == CORNERS_AT_EDGE;
    if (p.found) {
      p.corners = f.points;
      w->hint[i] = f.detectStretch;
    }
  } catch (const cv::Exception &) {
    w->failure[i] = "cannot be read as a picture";
  } catch (const std::bad_alloc &) {
    w->failure[i] = "is too large for the memory that can be had";
  }
}

void runWorkers(Work *w, int threads) {
  parallelFor((int)w->order.size(), threads, [w](int j) { findOne(w, w->order[j]); });
}

}  // namespace

// Corners of every photograph; the first turntable photograph of each camera goes first,
// alone, and its stretch is every other one's first guess (so the result does not depend
// on the threads' timing).
int boardsFind(const CalibOptions *o, std::vector<CalibPhoto> *photos, std::string *why) {
  Work w;
  w.o = o;
  for (CalibPhoto &p : *photos) p.found = p.atEdge = 0;
  w.photos = photos;
  w.hint.assign(photos->size(), 1);
  w.failure.assign(photos->size(), "");
  int firstTurn[2] = {-1, -1};
  for (size_t i = 0; i < photos->size(); i++) {
    const CalibPhoto &p = (*photos)[i];
    if (p.kind == CALSET_TURNTABLE && firstTurn[p.camera - 1] < 0) {
      firstTurn[p.camera - 1] = (int)i;
      w.order.push_back((int)i);
    }
  }
  runWorkers(&w, o->threads);
  w.order.clear();
  for (size_t i = 0; i < photos->size(); i++) {
    const CalibPhoto &p = (*photos)[i];
    if ((int)i == firstTurn[0] || (int)i == firstTurn[1]) continue;
    if (p.kind == CALSET_TURNTABLE && firstTurn[p.camera - 1] >= 0) w.hint[i] = w.hint[firstTurn[p.camera - 1]];
    w.order.push_back((int)i);
  }
  runWorkers(&w, o->threads);
  for (size_t i = 0; i < photos->size(); i++) {
    if (!w.failure[i].empty()) {
      *why = calibFormat("\"%s/%s\" %s", Quoted(o->in.c_str()).c_str(), (*photos)[i].name.c_str(), w.failure[i].c_str());
      return 0;
    }
  }
  return 1;
}

// Every photograph of a camera has one size.
int boardsCheckSizes(const std::vector<CalibPhoto> &photos, std::string *why) {
  for (int cam = 1; cam <= 2; cam++) {
    const CalibPhoto *first = nullptr;
    for (const CalibPhoto &p : photos) {
      if (p.camera != cam) continue;
      if (!first) {
        first = &p;
        continue;
      }
      if (p.width != first->width || p.height != first->height) {
        *why = calibFormat("mixed picture sizes: \"%s\" is %d x %d, \"%s\" is %d x %d", first->name.c_str(), first->width,
                      first->height, p.name.c_str(), p.width, p.height);
        return 0;
      }
    }
  }
  return 1;
}
