/*
 * Sends each camera call to the backend its spec names. The text is parsed into a spec; opening
 * copies spec and setup into a handle and creates the simulation or the OpenCV camera, while a
 * command camera holds nothing open and runs anew for each frame. Preparing and grabbing then
 * choose the backend from that handle and pass its status on under the camera's name. Closing
 * frees whichever backend was opened.
 */
#include "capture/grab.h"

#include <new>

#include "capture/grab_parts.h"
#include "formats/quote.h"

struct Grabber {
  GrabSpec spec;
  GrabSetup setup;
  GrabSim *sim = nullptr;
  GrabCv *cv = nullptr;
  const GrabCvApi *cvApi = nullptr;
};

Status grabParse(const char *text, GrabSpec *spec) {
  const std::string t = text;
  GrabSpec s;
  auto after = [&](const char *prefix) { return t.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; };
  // The size tests refuse a bare prefix: "gst:" is 4 characters, so a fifth is needed and target
  // is not empty. On failure *spec is left untouched.
  if (t == "sim") {
    s.kind = GRAB_SIM;
  } else if (after("v4l2:") && t.size() > 5) {
    s.kind = GRAB_V4L2;
    s.target = t.substr(5);
  } else if (after("gst:") && t.size() > 4) {
    s.kind = GRAB_GST;
    s.target = t.substr(4);
  } else if (after("cmd:") && t.size() > 4) {
    s.kind = GRAB_CMD;
    s.target = t.substr(4);
  } else {
    return statusFail("camera \"%s\" is not sim, v4l2:/dev/videoN, v4l2:N, gst:PIPELINE or cmd:COMMAND",
                      Quoted(text).c_str());
  }
  *spec = s;
  return statusOk();
}

std::string grabName(const Grabber *g) {
  // Indexed by GrabKind, so the order must match the enum.
  static const char *const KINDS[] = {"sim", "v4l2:", "gst:", "cmd:"};
  return "camera " + std::to_string(g->setup.camera) + " (" + KINDS[g->spec.kind] +
         Quoted(g->spec.target.c_str()).c_str() + ")";
}

Status grabOpen(const GrabSpec &spec, const GrabSetup &setup, Grabber **grabber, std::vector<std::string> *notes) {
  *grabber = nullptr;
  Grabber *g = new (std::nothrow) Grabber;
  if (!g) return statusFail("not enough memory for camera %d", setup.camera);
  g->spec = spec;
  g->setup = setup;
  Status s = statusOk();
  if (spec.kind == GRAB_SIM) s = grabSimOpen(setup, &g->sim);
  if (spec.kind == GRAB_V4L2 || spec.kind == GRAB_GST) {
    s = grabCvLoad(&g->cvApi);
    if (s.ok) s = g->cvApi->open(spec, setup, &g->cv, notes);
  }
  if (!s.ok) {
    // The name is read from g, so it must be built before grabClose frees it.
    Status named = statusWhy(s, grabName(g) + ": ");
    grabClose(g);
    return named;
  }
  *grabber = g;
  return statusOk();
}

void grabClose(Grabber *g) {
  if (!g) return;
  grabSimClose(g->sim);
  // cv is set only through cvApi, so a non-null cv means the table is there. A handle whose
  // opening failed halfway can therefore be closed too.
  if (g->cv) g->cvApi->close(g->cv);
  delete g;
}

Status grabPrepare(Grabber *g, int angle) {
  // Only the simulation has work to do before an angle.
  if (!g->sim) return statusOk();
  return statusWhy(grabSimPrepare(g->sim, angle), grabName(g) + ": ");
}

Status grabFrame(Grabber *g, int angle, int slide, Frame *frame) {
  Status s = statusOk();
  switch (g->spec.kind) {
    case GRAB_SIM:
      s = grabSimFrame(g->sim, angle, slide, frame);
      break;
    case GRAB_V4L2:
    case GRAB_GST:
      s = g->cvApi->frame(g->cv, frame);
      break;
    case GRAB_CMD:
      s = grabCmdFrame(g->spec, g->setup, angle, slide, frame);
      break;
  }
  return statusWhy(s, grabName(g) + ": ");
}
