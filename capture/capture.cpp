/*
 * Drives a scan angle by angle: captureRun opens the album, decides from the files already there
 * whether to go on, then has takeAngle turn the table, show each slide and pass both cameras'
 * frames to the checks and the album. takeAngle only queues frames; captureRun settles the angle,
 * with albumFinishAngle if it may stay and albumDiscardAngle if not. Once the album is open, each
 * way out of captureRun closes it first, which joins its thread.
 */
#include "capture/capture.h"

#include <time.h>

#include <cstdio>
#include <memory>
#include <new>

#include "base/parallel.h"
#include "capture/album.h"
#include "capture/command.h"
#include "capture/inspect.h"
#include "capture/slides.h"

namespace {

// Monotonic seconds, so setting the system clock during a scan does not distort the times; only
// the difference of two calls has a meaning.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

CaptureResult ended(CaptureResult r, CaptureEnd end, const Status &s) {
  r.end = end;
  r.status = s;
  return r;
}

// One angle's sixteen photographs taken, checked and handed to the album.
Status takeAngle(const CaptureSetup &setup, const CaptureHardware &hw, Album *album, int angle, int first,
                 const CaptureReport &report, int *problems) {
  Status s = turnTo(hw.table, angle);
  if (!s.ok) return s;
  // Both cameras get ready at once (the simulation renders both passes).
  Status prepared[2];
  // Each call writes its own slot of prepared, so the two need no lock; the results are looked at
  // after both have ended.
  parallelFor(2, 2, [&](int k) { prepared[k] = grabPrepare(hw.camera[k], angle); });
  for (const Status &p : prepared)
    if (!p.ok) return p;
  InspectCamera inspect[2];
  std::shared_ptr<const Frame> photos[2][SLIDES_COUNT];
  for (int k = 0; k < 2; k++) inspectStart(&inspect[k], k + 1);
  for (int slide = 0; slide < SLIDES_COUNT; slide++) {
    // The stop flag is read once per slide, so an interruption takes effect after both cameras'
    // current photographs.
    if (setup.stop && setup.stop->load()) return statusFail("interrupted");
    s = hw.show(slide);
    if (!s.ok) return s;
    for (int k = 0; k < 2; k++) {
      std::shared_ptr<Frame> frame;
      try {
        // A new frame for each photograph, because the checks, photos and the album's queue share
        // it by pointer; reusing one would change pixels the writing thread may still be reading.
        frame = std::make_shared<Frame>();
      } catch (const std::bad_alloc &) {
        return statusFail("not enough memory for a photograph");
      }
      s = grabFrame(hw.camera[k], angle, slide, frame.get());
      if (!s.ok) return s;
      const CameraModel &m = setup.rig.camera[k];
      // Compared before the frame is checked or queued, so a camera with the wrong resolution ends
      // the angle at its first photograph.
      if (frame->width != m.width || frame->height != m.height)
        return statusFail("%s gives photographs of %d x %d pixels; the rig's are %d x %d (set the camera's "
                          "resolution, or calibrate the rig at this size)",
                          grabName(hw.camera[k]).c_str(), frame->width, frame->height, m.width, m.height);
      inspectAdd(&inspect[k], slide, frame);
      photos[k][slide] = frame;
      // Cameras are numbered from 1 in the album and from 0 here. This call can block while the
      // queue is full, and it may return the failure of an earlier photograph.
      s = albumPut(album, angle, k + 1, slide, frame);
      if (!s.ok) return s;
    }
  }
  // Dark while the table turns.
  s = hw.show(-1);
  if (!s.ok) return s;
  std::vector<std::string> lines = inspectProblems(inspect);
  // The decode needs a camera's whole set of slides, which is why photos keeps the frames until
  // the function ends.
  if (first) {
    InspectDecode decode[2];
    for (int k = 0; k < 2; k++) {
      if (!inspectDecode(photos[k], &decode[k])) return statusFail("not enough memory for the quick decode");
      char line[256];
      std::snprintf(line, sizeof line,
                    "angle %d: quick decode: camera %d found %d vertical and %d horizontal boundary pixels, "
                    "%d and %d of %d codes",
                    angle, k + 1, decode[k].verticalPixels, decode[k].horizontalPixels, decode[k].verticalCodes,
                    decode[k].horizontalCodes, 36);
      report.progress(line);
    }
    std::vector<std::string> more = inspectDecodeProblems(decode);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  for (const std::string &l : lines) report.warning("angle " + std::to_string(angle) + ": " + l);
  *problems = (int)lines.size();
  return statusOk();
}

}  // namespace

CaptureResult captureRun(const CaptureSetup &setup, const CaptureHardware &hw, const CaptureReport &report) {
  CaptureResult r;
  Album *album = nullptr;
  Status s = albumOpen(setup.out.c_str(), &album);
  if (!s.ok) return ended(r, CAPTURE_SETUP, s);
  const CamRig &rig = setup.rig;
  std::vector<int> found;
  for (int i = 0; i < rig.angleCount; i++) {
    const int angle = camRigAngle(&rig, i);
    // An incomplete angle counts too, so leftovers of a partial copy also need resume or
    // overwrite.
    if (albumAngleState(album, angle) != ALBUM_NONE) found.push_back(angle);
  }
  if (!found.empty() && !setup.resume && !setup.overwrite) {
    albumClose(album);
    return ended(r, CAPTURE_SETUP,
                 statusFail("the folder already holds photographs of %zu of the rig's angles (the first: %d): "
                            "--resume keeps the complete ones and takes the rest, --overwrite takes them all again",
                            found.size(), found[0]));
  }
  int first = 1;
  for (int i = 0; i < rig.angleCount; i++) {
    const int angle = camRigAngle(&rig, i);
    // Only a complete angle is skipped; one with 15 of its 16 photographs is taken again in full.
    // With both resume and overwrite set, complete angles are still kept.
    if (setup.resume && albumAngleState(album, angle) == ALBUM_ALL) {
      r.kept.push_back(angle);
      report.progress("angle " + std::to_string(angle) + " (" + std::to_string(i + 1) + " of " +
                      std::to_string(rig.angleCount) + "): already complete, kept");
      continue;
    }
    if (setup.stop && setup.stop->load()) {
      r.stopped = 1;
      albumClose(album);
      return ended(r, CAPTURE_FAILED, statusFail("interrupted"));
    }
    const double t0 = now();
    int problems = 0;
    s = takeAngle(setup, hw, album, angle, first, report, &problems);
    // Tested before albumFinishAngle, while the photographs still have temporary names and any
    // earlier ones under the final names are untouched.
    if (s.ok && setup.strict && problems > 0) {
      albumDiscardAngle(album, angle);
      albumClose(album);
      r.warnings += problems;
      return ended(r, CAPTURE_STRICT,
                   statusFail("angle %d: %d problem(s) found and --strict asked to stop; the angle was not kept",
                              angle, problems));
    }
    // Success from takeAngle means queued, not written; a late write failure shows up here.
    if (s.ok) s = albumFinishAngle(album, angle);
    if (!s.ok) {
      albumDiscardAngle(album, angle);
      albumClose(album);
      // Derived from the flag, not from the error, so a camera command that was cut short by the
      // stop also counts as stopped.
      r.stopped = setup.stop && setup.stop->load();
      return ended(r, CAPTURE_FAILED, statusWhy(s, "angle " + std::to_string(angle) + ": "));
    }
    r.warnings += problems;
    // Cleared only after an angle is kept, so the quick decode runs on the first angle this run
    // takes, not on those skipped by resume.
    first = 0;
    r.taken++;
    r.kept.push_back(angle);
    char line[256];
    std::snprintf(line, sizeof line, "angle %d (%d of %d): %d photographs in %.1f s%s", angle, i + 1,
                  rig.angleCount, ALBUM_ANGLE_PHOTOS, now() - t0, problems ? ", with warnings" : "");
    report.progress(line);
  }
  albumClose(album);
  return r;
}

// "/cavalo" is joined before quoting, so the path stays one word: out "my scan" gives --in 'my
// scan/cavalo' --out 'my scan'. An empty rigFile leaves --rig out.
std::string captureReconstructCommand(const std::string &out, const std::string &rigFile) {
  std::string line = "lumistrip --in " + commandQuote(out + "/cavalo") + " --out " + commandQuote(out);
  if (!rigFile.empty()) line += " --rig " + commandQuote(rigFile);
  return line + " --dense --mesh";
}
