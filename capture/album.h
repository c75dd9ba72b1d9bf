// album: a scan's photographs on disk, named as lumistrip reads them (PNG in
// OUT/cavalo/), each angle whole or not at all.
//
// Functions:
//   albumOpen, albumClose
//   albumPhotoName      the final name of a photograph
//   albumAngleState     none, some or all of an angle's sixteen photographs there
//   albumPut            a photograph handed to the writing thread
//   albumFinishAngle    waits for an angle's photographs, then renames them into place
//   albumDiscardAngle   removes an angle's temporaries
//
// Contract: a photograph is PNG-encoded (png_write.h) and written on a thread of its
// own, so that the next slide can go up at once, under a hidden temporary name beside its
// final one (".NAME.lumicapture-PID"); only when all sixteen of an angle are written are
// they renamed, together. So a run that stops (Ctrl-C, a failure, a kill) leaves every
// angle it finished and no half-written photograph under a final name; albumOpen removes
// the temporaries of earlier runs that are no longer running. Names come from
// DS_INPUT_PATTERNS through renderPhotoName; the PNG stands in for the BMP (dsPngName).
// A write that fails (a full disk) is kept and returned by albumPut or albumFinishAngle,
// naming the file; photographs handed in after it are dropped.
// Limits: the writing thread holds at most ALBUM_QUEUE photographs; albumPut waits for
// room. When the thread cannot be started, photographs are written as they are handed in.
#ifndef CAPTURE_ALBUM_H
#define CAPTURE_ALBUM_H

#include <memory>
#include <string>

#include "base/status.h"
#include "capture/frame.h"

constexpr int ALBUM_QUEUE = 8;
constexpr int ALBUM_ANGLE_PHOTOS = 16;
extern const char *const ALBUM_TEMPORARY_MARK;  // ".lumicapture-"

enum AlbumState { ALBUM_NONE, ALBUM_SOME, ALBUM_ALL };

struct Album;

// albumOpen: the album of folder (the scan's --out; photographs go into folder/cavalo,
// created). Fails naming the folder.
Status albumOpen(const char *folder, Album **album);
void albumClose(Album *album);  // waits for the thread; leaves unfinished angles' temporaries to albumDiscardAngle
std::string albumPhotoName(const Album *album, int angle, int camera, int photo);
AlbumState albumAngleState(const Album *album, int angle);
Status albumPut(Album *album, int angle, int camera, int photo, std::shared_ptr<const Frame> frame);
Status albumFinishAngle(Album *album, int angle);
void albumDiscardAngle(Album *album, int angle);
// The folder the photographs go to (folder/cavalo).
std::string albumFolder(const Album *album);

#endif
