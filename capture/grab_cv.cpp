// Video cameras through OpenCV's VideoCapture: V4L2 devices and GStreamer pipelines.
#include <time.h>

#include <cstdlib>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/grab_parts.h"
#include "formats/quote.h"

struct GrabCv {
  cv::VideoCapture cap;
  int settleMs;
  std::string name;
};

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// V4L2's manual exposure mode is 1 (V4L2_EXPOSURE_MANUAL); older OpenCV builds mapped
// 0.25 to it.
bool manualExposure(cv::VideoCapture &cap) {
  return cap.set(cv::CAP_PROP_AUTO_EXPOSURE, 1) || cap.set(cv::CAP_PROP_AUTO_EXPOSURE, 0.25);
}

// Turns the camera's automatic exposure, gain, white balance and focus off, keeping what
// they had chosen unless values are given: the stripes must look the same under every
// slide and at every angle. What the driver refuses is noted.
void lock(cv::VideoCapture &cap, const GrabSetup &setup, std::vector<std::string> *notes) {
  const std::string who = "camera " + std::to_string(setup.camera) + ": ";
  const double exposure = std::isnan(setup.exposure) ? cap.get(cv::CAP_PROP_EXPOSURE) : setup.exposure;
  const double gain = std::isnan(setup.gain) ? cap.get(cv::CAP_PROP_GAIN) : setup.gain;
  const double temperature = cap.get(cv::CAP_PROP_WB_TEMPERATURE);
  if (!manualExposure(cap) || !cap.set(cv::CAP_PROP_EXPOSURE, exposure))
    notes->push_back(who + "exposure could not be locked (the driver refused); the pictures may brighten and "
                           "darken with the slides");
  if (!cap.set(cv::CAP_PROP_GAIN, gain)) notes->push_back(who + "gain could not be locked (the driver refused)");
  if (!cap.set(cv::CAP_PROP_AUTO_WB, 0) || (temperature > 0 && !cap.set(cv::CAP_PROP_WB_TEMPERATURE, temperature)))
    notes->push_back(who + "white balance could not be locked (the driver refused); the stripes' colours may drift");
  cap.set(cv::CAP_PROP_AUTOFOCUS, 0);  // where there is one; a fixed-focus camera has nothing to lock
}

}  // namespace

namespace {

Status grabCvOpen(const GrabSpec &spec, const GrabSetup &setup, GrabCv **out, std::vector<std::string> *notes) {
  *out = nullptr;
  GrabCv *g = new (std::nothrow) GrabCv;
  if (!g) return statusFail("not enough memory");
  g->settleMs = setup.settleMs;
  try {
    // OpenCV's own log lines would break our console's one-line messages; its failures
    // come back to us as results.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    bool opened = false;
    if (spec.kind == GRAB_V4L2) {
      const std::string &t = spec.target;
      if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() < 6)
        opened = g->cap.open(std::atoi(t.c_str()), cv::CAP_V4L2);
      else
        opened = g->cap.open(t, cv::CAP_V4L2);
    } else {
      opened = g->cap.open(spec.target, cv::CAP_GSTREAMER);
    }
    if (!opened || !g->cap.isOpened()) {
      delete g;
      return statusFail("cannot be opened (OpenCV's %s backend: no such device, busy, or not a camera)",
                        spec.kind == GRAB_V4L2 ? "V4L2" : "GStreamer");
    }
    const CameraModel &m = setup.rig.camera[setup.camera - 1];
    if (spec.kind == GRAB_V4L2) {
      // A pipeline sets its own size (its caps); a device is asked for the rig's.
      g->cap.set(cv::CAP_PROP_FRAME_WIDTH, m.width);
      g->cap.set(cv::CAP_PROP_FRAME_HEIGHT, m.height);
      g->cap.set(cv::CAP_PROP_BUFFERSIZE, 1);
      lock(g->cap, setup, notes);
    } else {
      notes->push_back("camera " + std::to_string(setup.camera) +
                       ": a GStreamer pipeline keeps its own exposure, gain and white balance; set them in the "
                       "pipeline (e.g. v4l2src extra-controls)");
    }
  } catch (const cv::Exception &e) {
    delete g;
    return statusFail("cannot be opened: OpenCV: %s", Quoted(e.what()).c_str());
  } catch (const std::bad_alloc &) {
    delete g;
    return statusFail("not enough memory");
  }
  *out = g;
  return statusOk();
}

void grabCvClose(GrabCv *g) {
  if (!g) return;
  try {
    g->cap.release();
  } catch (const cv::Exception &) {
  }
  delete g;
}

Status grabCvFrame(GrabCv *g, Frame *frame) {
  try {
    // Frames that began before the slide was up are dropped: grab until the settling time
    // has passed, then keep the next one.
    const double until = now() + g->settleMs / 1000.0;
    do {
      if (!g->cap.grab()) return statusFail("no frame came (the camera stopped or was unplugged)");
    } while (now() < until);
    if (!g->cap.grab()) return statusFail("no frame came (the camera stopped or was unplugged)");
    cv::Mat bgr, rgb;
    if (!g->cap.retrieve(bgr) || bgr.empty()) return statusFail("a frame could not be read");
    if (bgr.depth() != CV_8U) bgr.convertTo(bgr, CV_8U, bgr.depth() == CV_16U ? 1.0 / 257 : 1.0);
    if (bgr.channels() == 1)
      cv::cvtColor(bgr, rgb, cv::COLOR_GRAY2RGB);
    else if (bgr.channels() == 4)
      cv::cvtColor(bgr, rgb, cv::COLOR_BGRA2RGB);
    else
      cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    frame->width = rgb.cols;
    frame->height = rgb.rows;
    frame->rgb.resize((size_t)rgb.cols * rgb.rows * 3);
    for (int y = 0; y < rgb.rows; y++)
      std::copy(rgb.ptr<unsigned char>(y), rgb.ptr<unsigned char>(y) + (size_t)rgb.cols * 3,
                frame->rgb.data() + (size_t)y * rgb.cols * 3);
  } catch (const cv::Exception &e) {
    return statusFail("OpenCV: %s", Quoted(e.what()).c_str());
  } catch (const std::bad_alloc &) {
    return statusFail("not enough memory for a frame");
  }
  return statusOk();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const GrabCvApi *grabCvApi() {
  static const GrabCvApi api = {grabCvOpen, grabCvClose, grabCvFrame};
  return &api;
}
