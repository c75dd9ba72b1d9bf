// grab: the two cameras of a scan, whatever they are: OpenCV's VideoCapture for V4L2 and
// GStreamer cameras, a command of the user's that leaves a photograph (a DSLR through
// gphoto2), or the simulation of the rig through lumisim's renderer.
//
// Functions:
//   grabParse     --camera's text -> GrabSpec
//   grabOpen, grabClose
//   grabPrepare   ready for an angle (sim: renders what the camera will see there)
//   grabFrame     the photograph under the slide being shown
//
// Contract: a frame is 8-bit RGB, rows top first, of whatever size the camera gives (the
// caller checks it against the rig). grabFrame is called after the slide is on the
// projector: a video camera drops its frames for the settling time first, so that none
// taken before the projector changed comes through; a command waits as long, then runs.
// angle and slide tell the simulation what the rig shows (slide -1: the projector dark);
// other cameras see for themselves. Failures name the camera and the reason.
// The parts live in grab_sim.cpp, grab_cv.cpp and grab_cmd.cpp (grab_parts.h).
#ifndef CAPTURE_GRAB_H
#define CAPTURE_GRAB_H

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "base/status.h"
#include "capture/frame.h"
#include "scanner/cam.h"

enum GrabKind { GRAB_SIM, GRAB_V4L2, GRAB_GST, GRAB_CMD };

constexpr int GRAB_DEFAULT_SETTLE_MS = 150;
constexpr double GRAB_DEFAULT_TIMEOUT_S = 20;  // a DSLR's command, or a frame that does not come

struct GrabSpec {
  GrabKind kind = GRAB_SIM;
  std::string target;  // v4l2: a device path or an index; gst: the pipeline; cmd: the command
};

struct GrabSetup {
  int camera = 1;                  // 1 or 2
  CamRig rig;                      // the picture size; sim: the cameras and the turntable
  std::string scene = "horse";     // sim: lumisim's scene
  int settleMs = GRAB_DEFAULT_SETTLE_MS;
  double timeoutS = GRAB_DEFAULT_TIMEOUT_S;
  std::string workFolder = ".";    // cmd: where {out} lies
  double exposure = NAN, gain = NAN;  // video: the driver's units; NaN: keep what it chose
  const std::atomic<int> *stop = nullptr;
};

struct Grabber;

// grabParse: "sim", "v4l2:/dev/videoN", "v4l2:N", "gst:PIPELINE", "cmd:COMMAND".
Status grabParse(const char *text, GrabSpec *spec);
// grabOpen: opens the camera; *notes gets what could not be set as asked (a driver that
// does not let exposure, gain or white balance be locked), one line each, for warnings.
Status grabOpen(const GrabSpec &spec, const GrabSetup &setup, Grabber **grabber, std::vector<std::string> *notes);
void grabClose(Grabber *grabber);  // null is ignored
Status grabPrepare(Grabber *grabber, int angle);
Status grabFrame(Grabber *grabber, int angle, int slide, Frame *frame);
// What the camera is, for messages: "camera 1 (v4l2:/dev/video0)".
std::string grabName(const Grabber *grabber);

#endif
