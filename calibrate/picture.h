// picture: a calibration photograph read as 8-bit grey, for boards.cpp.
//
// Functions:
//   pictureReadGrey   a file -> 8-bit grey picture, or why not
//
// Contract: only a regular file is opened (a FIFO or a device is refused at once, never
// waited for); the kind is told by the file's first bytes, not its name. PNG goes through
// formats/png.h (16-bit samples scaled to 8), JPEG through libjpeg with an error manager
// of ours, so that a damaged or truncated JPEG is a failure in our words rather than a
// grey patch and a line on the terminal; BMP and TIFF through OpenCV's decoders, whose
// own log the program silences. Colour becomes grey by OpenCV's weights. Nothing is
// printed; the message (no file name: the caller adds it) says why.
// Limits: files of at most PICTURE_MAX_BYTES; pictures of at most PICTURE_MAX_PIXELS.
#ifndef CALIBRATE_PICTURE_H
#define CALIBRATE_PICTURE_H

#include <string>

#include <opencv2/core.hpp>

#include "base/status.h"

constexpr unsigned long long PICTURE_MAX_BYTES = 1ull << 30;
constexpr long long PICTURE_MAX_PIXELS = 1ll << 28;

Status pictureReadGrey(const std::string &path, cv::Mat *grey);

#endif
