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

// grab_cv.cpp: OpenCV's VideoCapture.
Status grabCvOpen(const GrabSpec &spec, const GrabSetup &setup, GrabCv **cv, std::vector<std::string> *notes);
void grabCvClose(GrabCv *cv);
Status grabCvFrame(GrabCv *cv, Frame *frame);

// grab_cmd.cpp: the user's command, and the photograph it leaves.
Status grabCmdFrame(const GrabSpec &spec, const GrabSetup &setup, int angle, int slide, Frame *frame);
// Reads a photograph file (PNG, BMP, JPEG, TIFF, PPM: what OpenCV reads) as a frame.
Status grabReadFile(const char *path, Frame *frame);

#endif
