// Cameras driven by a command of the user's (gphoto2 for a DSLR), which leaves the
// photograph at {out}.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/command.h"
#include "capture/grab_parts.h"
#include "formats/quote.h"

Status grabReadFile(const char *path, Frame *frame) {
  try {
    // The sensor's own layout: a camera on a tripod is calibrated as its pixels lie.
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (bgr.empty()) return statusFail("\"%s\" is not a photograph OpenCV can read", Quoted(path).c_str());
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    frame->width = rgb.cols;
    frame->height = rgb.rows;
    frame->rgb.resize((size_t)rgb.cols * rgb.rows * 3);
    for (int y = 0; y < rgb.rows; y++)
      std::copy(rgb.ptr<unsigned char>(y), rgb.ptr<unsigned char>(y) + (size_t)rgb.cols * 3,
                frame->rgb.data() + (size_t)y * rgb.cols * 3);
  } catch (const cv::Exception &e) {
    return statusFail("\"%s\": OpenCV: %s", Quoted(path).c_str(), Quoted(e.what()).c_str());
  } catch (const std::bad_alloc &) {
    return statusFail("not enough memory for \"%s\"", Quoted(path).c_str());
  }
  return statusOk();
}

Status grabCmdFrame(const GrabSpec &spec, const GrabSetup &setup, int angle, int slide, Frame *frame) {
  (void)slide;
  // A name of our own for each camera and run; the command's photograph never lies under
  // a final name.
  const std::string out = setup.workFolder + "/.lumicapture-camera" + std::to_string(setup.camera) + "." +
                          std::to_string(getpid()) + ".photo";
  std::remove(out.c_str());
  CommandFields fields;
  fields.angle = angle;
  fields.out = out.c_str();
  std::string line, output;
  Status s = commandExpand(spec.target, fields, &line);
  if (!s.ok) return s;
  // The projector's picture needs its time to change, as a video camera's frames do.
  if (setup.settleMs > 0) {
    timespec t = {setup.settleMs / 1000, (long)(setup.settleMs % 1000) * 1000000L};
    nanosleep(&t, nullptr);
  }
  s = commandRun(line, setup.timeoutS, setup.stop, "its command", &output);
  if (s.ok && access(out.c_str(), F_OK) != 0)
    s = statusFail("its command ended without leaving a photograph at {out} (\"%s\")", Quoted(out.c_str()).c_str());
  if (s.ok) s = grabReadFile(out.c_str(), frame);
  std::remove(out.c_str());
  return s;
}
