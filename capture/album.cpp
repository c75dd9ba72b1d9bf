/*
 * Turns frames into PNG files in two stages: albumPut queues a frame for one writing thread, which
 * encodes it under a hidden temporary name, and albumFinishAngle waits for the queue to empty and
 * renames the angle's files. The queue, the count of jobs in hand and the first failure are shared
 * under one lock, with one condition variable to wake either side. Without a thread, albumPut
 * encodes on the caller's own. An unfinished angle has to go through albumDiscardAngle before
 * albumClose, which removes no files.
 */
#include "capture/album.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "formats/png_write.h"
#include "formats/quote.h"
#include "reconstruct/runfiles.h"
#include "simulate/render.h"

const char *const ALBUM_TEMPORARY_MARK = ".lumicapture-";

namespace {

// With quit set, the other two fields stay empty and the writer ends when it reaches the job.
struct Job {
  std::string temporary;
  std::shared_ptr<const Frame> frame;
  int quit = 0;
};

}  // namespace

// While the thread runs, lock guards changes to queue, busy and failure. folder and threaded are
// settled in albumOpen and then only read. failure is never cleared, so one failed write ends the
// use of the whole album.
struct Album {
  std::string folder;  // --out
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Job> queue;
  int busy = 0;  // jobs taken but not yet written
  Status failure;
  std::thread writer;
  int threaded = 0;
};

namespace {

// The temporary stays in the final name's directory, so the later rename does not cross file
// systems. For process 412, "a/b.png" becomes "a/.b.png.lumicapture-412". Without a slash, npos +
// 1 wraps to 0 and the whole name is the file part.
std::string temporaryOf(const std::string &name) {
  const size_t slash = name.rfind('/');
  return name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ALBUM_TEMPORARY_MARK + std::to_string(getpid());
}

Status writeJob(const Job &job) {
  const Frame &f = *job.frame;
  return pngWriteFile(job.temporary.c_str(), f.rgb.data(), f.width, f.height, PNG_FAST_LEVEL);
}

void writerLoop(Album *a) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(a->lock);
      a->changed.wait(hold, [a] { return !a->queue.empty(); });
      job = std::move(a->queue.front());
      a->queue.pop_front();
      if (job.quit) return;
      // Counted under the same lock that took the job; otherwise drain could see an empty queue
      // and return while this file is still being written.
      a->busy++;
    }
    // Only this thread sets failure while it runs, so it reads it here without the lock. After a
    // failure, jobs are still taken but not written, which lets drain and a waiting albumPut go
    // on.
    Status s = a->failure.ok ? writeJob(job) : statusOk();
    job.frame.reset();
    std::lock_guard<std::mutex> hold(a->lock);
    if (!s.ok && a->failure.ok) a->failure = s;
    a->busy--;
    // The writer, albumPut and drain wait on one variable for different conditions, so all of them
    // are woken to check their own.
    a->changed.notify_all();
  }
}

// Waits until every photograph handed in is written; gives the first failure.
Status drain(Album *a) {
  std::unique_lock<std::mutex> hold(a->lock);
  a->changed.wait(hold, [a] { return a->queue.empty() && a->busy == 0; });
  return a->failure;
}

// Temporaries left by runs that are gone (killed outright): their process no longer exists.
void removeStale(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    const char *mark = std::strstr(e->d_name, ALBUM_TEMPORARY_MARK);
    if (e->d_name[0] != '.' || !mark) continue;
    const char *digits = mark + std::strlen(ALBUM_TEMPORARY_MARK);
    char *end;
    const long pid = std::strtol(digits, &end, 10);
    // Skips names with text after the number, and those with no number, for which strtol gives 0.
    if (*end || pid <= 0) continue;
    // Signal 0 only tests for the process. A failure other than ESRCH, such as EPERM, means it
    // exists, so its file stays. This process's own number can be on an old file because numbers
    // are reused.
    if (pid == getpid() || (kill((pid_t)pid, 0) != 0 && errno == ESRCH)) unlink((dir + "/" + e->d_name).c_str());
  }
  closedir(d);
}

}  // namespace

Status albumOpen(const char *folder, Album **album) {
  *album = nullptr;
  Album *a = new (std::nothrow) Album;
  if (!a) return statusFail("not enough memory");
  a->folder = folder;
  const std::string dir = albumFolder(a);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    delete a;
    return statusFail("cannot create the folder \"%s\": %s", Quoted(dir.c_str()).c_str(), ec.message().c_str());
  }
  if (access(dir.c_str(), W_OK) != 0) {
    const int err = errno;
    delete a;
    return statusFail("cannot write into \"%s\": %s", Quoted(dir.c_str()).c_str(), std::strerror(err));
  }
  removeStale(dir);
  try {
    a->writer = std::thread(writerLoop, a);
    // Reached only if the thread started; after either exception threaded stays 0 and albumPut
    // writes directly.
    a->threaded = 1;
  } catch (const std::system_error &) {
  } catch (const std::bad_alloc &) {
  }
  *album = a;
  return statusOk();
}

void albumClose(Album *a) {
  if (!a) return;
  if (a->threaded) {
    {
      std::lock_guard<std::mutex> hold(a->lock);
      Job quit;
      quit.quit = 1;
      // Goes behind the waiting photographs, so the writer gets through them before it ends.
      a->queue.push_back(std::move(quit));
      a->changed.notify_all();
    }
    a->writer.join();
  }
  delete a;
}

std::string albumFolder(const Album *a) { return a->folder + "/" + DS_INPUT_FOLDER; }

std::string albumPhotoName(const Album *a, int angle, int camera, int photo) {
  char bmp[RUN_PATH_SIZE + 64], png[RUN_PATH_SIZE + 64];
  renderPhotoName(bmp, sizeof bmp, a->folder.c_str(), angle, camera, photo);
  if (!dsPngName(bmp, png, sizeof png)) return bmp;
  return png;
}

AlbumState albumAngleState(const Album *a, int angle) {
  int there = 0;
  for (int camera = 1; camera <= 2; camera++) {
    for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
      const std::string png = albumPhotoName(a, angle, camera, photo);
      std::string bmp = png.substr(0, png.size() - 4) + ".bmp";
      struct stat st;
      // Adds 1 per photograph even if both the PNG and the BMP exist, so the sum can't pass 2 *
      // RENDER_PHOTOS, which has to equal ALBUM_ANGLE_PHOTOS for ALBUM_ALL.
      there += stat(png.c_str(), &st) == 0 || stat(bmp.c_str(), &st) == 0;
    }
  }
  return there == 0 ? ALBUM_NONE : there == ALBUM_ANGLE_PHOTOS ? ALBUM_ALL : ALBUM_SOME;
}

Status albumPut(Album *a, int angle, int camera, int photo, std::shared_ptr<const Frame> frame) {
  Job job;
  try {
    job.temporary = temporaryOf(albumPhotoName(a, angle, camera, photo));
  } catch (const std::bad_alloc &) {
    return statusFail("not enough memory");
  }
  job.frame = std::move(frame);
  if (!a->threaded) {
    if (!a->failure.ok) return a->failure;
    a->failure = writeJob(job);
    return a->failure;
  }
  std::unique_lock<std::mutex> hold(a->lock);
  a->changed.wait(hold, [a] { return (int)a->queue.size() < ALBUM_QUEUE; });
  // Checked after the wait, since a write may have failed during it.
  if (!a->failure.ok) return a->failure;
  a->queue.push_back(std::move(job));
  a->changed.notify_all();
  return statusOk();
}

Status albumFinishAngle(Album *a, int angle) {
  Status s = drain(a);
  if (!s.ok) return s;
  for (int camera = 1; camera <= 2; camera++) {
    for (int photo = 0; photo < RENDER_PHOTOS; photo++) {
      const std::string name = albumPhotoName(a, angle, camera, photo);
      if (std::rename(temporaryOf(name).c_str(), name.c_str()) != 0) {
        // Saved before the unlinks below, which may change errno. If camera 2's photo 3 fails,
        // they remove all of camera 1's photographs and camera 2's 0 to 2.
        const int err = errno;
        // Half an angle would pass for a whole one with its photographs missing.
        for (int c = 1; c <= 2; c++)
          for (int p = 0; p < RENDER_PHOTOS && (c < camera || (c == camera && p < photo)); p++)
            unlink(albumPhotoName(a, angle, c, p).c_str());
        albumDiscardAngle(a, angle);
        return statusFail("cannot put \"%s\" in place: %s", Quoted(name.c_str()).c_str(), std::strerror(err));
      }
      // A BMP of an earlier scan would be read before the new PNG.
      const std::string bmp = name.substr(0, name.size() - 4) + ".bmp";
      unlink(bmp.c_str());
    }
  }
  return statusOk();
}

void albumDiscardAngle(Album *a, int angle) {
  // A write still under way could otherwise create its temporary after the unlink. Photographs
  // that were never taken just make unlink fail, which is ignored.
  drain(a);
  for (int camera = 1; camera <= 2; camera++)
    for (int photo = 0; photo < RENDER_PHOTOS; photo++)
      unlink(temporaryOf(albumPhotoName(a, angle, camera, photo)).c_str());
}
