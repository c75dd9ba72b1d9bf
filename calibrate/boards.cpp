#include "calibrate/boards.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibrate/calset.h"
#include "calibrate/corners.h"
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
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    CalibPhoto p;
    int ext;
    if (!calsetParseName(name.c_str(), &p.kind, &p.camera, &p.number, &ext)) continue;
    p.name = name;
    p.width = p.height = 0;
    p.found = p.used = 0;
    p.rms = -1;
    photos->push_back(p);
  }
  if (ec) {
    *why = calibFormat("cannot read the folder \"%s\": %s", Quoted(o->in.c_str()).c_str(), ec.message().c_str());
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

// Reads one photograph as 8-bit grey; gives 1, or 0 with why.
int readGrey(const std::string &path, cv::Mat *grey, std::string *why) {
  cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (img.empty()) {
    *why = "cannot be read as a picture";
    return 0;
  }
  if (img.depth() != CV_8U) {
    *why = "is not an 8-bit picture";
    return 0;
  }
  if (img.channels() == 1)
    *grey = img;
  else if (img.channels() == 3)
    cv::cvtColor(img, *grey, cv::COLOR_BGR2GRAY);
  else if (img.channels() == 4)
    cv::cvtColor(img, *grey, cv::COLOR_BGRA2GRAY);
  else {
    *why = "has an unusual number of channels";
    return 0;
  }
  return 1;
}

struct Work {
  const CalibOptions *o;
  std::vector<CalibPhoto> *photos;
  std::vector<int> order;  // photographs to do
  std::vector<int> hint;   // per photograph: a stretch to try first
  std::atomic<int> next;
  std::vector<std::string> failure;  // per photograph: why it could not be read
};

void findWorker(Work *w) {
  for (int j; (j = w->next.fetch_add(1)) < (int)w->order.size();) {
    const int i = w->order[j];
    CalibPhoto &p = (*w->photos)[i];
    try {
      cv::Mat grey;
      std::string why;
      if (!readGrey(w->o->in + "/" + p.name, &grey, &why)) {
        w->failure[i] = why;
        continue;
      }
      p.width = grey.cols;
      p.height = grey.rows;
      CornersFound f;
      if (cornersFind(grey, w->o->cols, w->o->rows, w->hint[i], &f)) {
        p.found = 1;
        p.corners = f.points;
        w->hint[i] = f.detectStretch;
      }
    } catch (const cv::Exception &e) {
      w->failure[i] = "cannot be read as a picture";
    } catch (const std::bad_alloc &) {
      w->failure[i] = "is too large for the memory that can be had";
    }
  }
}

void runWorkers(Work *w, int threads) {
  w->next = 0;
  std::vector<std::thread> pool;
  for (int t = 1; t < threads && t < (int)w->order.size(); t++) pool.emplace_back(findWorker, w);
  findWorker(w);
  for (std::thread &t : pool) t.join();
}

}  // namespace

// Corners of every photograph; the first turntable photograph of each camera goes first,
// alone, and its stretch is every other one's first guess (so the result does not depend
// on the threads' timing).
int boardsFind(const CalibOptions *o, std::vector<CalibPhoto> *photos, std::string *why) {
  Work w;
  w.o = o;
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
