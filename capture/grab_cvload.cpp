/*
 * Loads the OpenCV camera module on the first request and gives later callers the same outcome, be
 * it the function table or the failure.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "capture/grab_parts.h"
#include "formats/quote.h"

Status grabCvLoad(const GrabCvApi **api) {
  static std::once_flag once;
  static const GrabCvApi *loaded = nullptr;
  static Status why;
  std::call_once(once, [] {
    // Beside the program, wherever it was started from.
    char self[4096];
    // readlink adds no terminating zero, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = GRAB_CV_MODULE;
    if (n > 0) {
      self[n] = 0;
      const std::string exe = self;
      // Cuts after the last slash: /opt/x/prog gives /opt/x/ plus the module's name. Without the
      // link, the bare name goes to dlopen's own search.
      path = exe.substr(0, exe.rfind('/') + 1) + GRAB_CV_MODULE;
    }
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      why = statusFail("the camera module \"%s\" cannot be loaded: %s", Quoted(path.c_str()).c_str(),
                       Quoted(dlerror()).c_str());
      return;
    }
    auto entry = (const GrabCvApi *(*)())dlsym(module, GRAB_CV_ENTRY);
    if (!entry) {
      why = statusFail("the camera module \"%s\" has no entry \"%s\"", Quoted(path.c_str()).c_str(), GRAB_CV_ENTRY);
      return;
    }
    loaded = entry();
  });
  *api = loaded;
  return loaded ? statusOk() : why;
}
