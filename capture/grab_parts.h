// grab_parts: the kinds of camera behind grab.h, one file each.
#ifndef CAPTURE_GRAB_PARTS_H
#define CAPTURE_GRAB_PARTS_H

#include "capture/grab.h"

struct GrabSim;
struct GrabCv;

// grab_sim.cpp: lumisim's renderer, a pass at a time.
Status grabSimOpen(const GrabSetup &setup, GrabSim **sim);
void grabSimClose(GrabSim *sim);
Status grabSimPrepare(GrabSim *sim, int angle);
Status grabSimFrame(GrabSim *sim, int angle, int slide, Frame *frame);

// grab_cv.cpp: OpenCV's VideoCapture, in a module of its own (GRAB_CV_MODULE, beside the
// program) that is loaded when a camera asks for it: OpenCV's video input brings some 250
// shared libraries, a fifth of a second at every start of a program that uses none.
struct GrabCvApi {
  Status (*open)(const GrabSpec &spec, const GrabSetup &setup, GrabCv **cv, std::vector<std::string> *notes);
  void (*close)(GrabCv *cv);
  Status (*frame)(GrabCv *cv, Frame *frame);
};
constexpr const char *GRAB_CV_MODULE = "lumicapture_cv.so";
constexpr const char *GRAB_CV_ENTRY = "grabCvApi";  // extern "C" const GrabCvApi *grabCvApi()
// grab_cvload.cpp: the module's functions, loaded once; gives a failure naming the module
// when it cannot be loaded.
Status grabCvLoad(const GrabCvApi **api);

// grab_cmd.cpp: the user's command, and the photograph it leaves.
Status grabCmdFrame(const GrabSpec &spec, const GrabSetup &setup, int angle, int slide, Frame *frame);
// Reads a photograph file (PNG, BMP, JPEG, TIFF, PPM: what OpenCV reads) as a frame.
Status grabReadFile(const char *path, Frame *frame);

#endif
