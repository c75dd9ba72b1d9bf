#include <new>

#include "capture/grab_parts.h"
#include "formats/quote.h"
#include "scanner/rig.h"
#include "simulate/render.h"
#include "simulate/scene.h"

struct GrabSim {
  Scene scene;
  RenderSettings settings;
  CamRig rig;
  int camera;
  int angle = -1;  // the pass held, -1 none
  Frame photo[RENDER_PHOTOS];
};

namespace {

// As imgWriteBMP rounds, so that a photograph is the byte lumisim would have written.
unsigned char toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return (unsigned char)(v * 255.0f + 0.5f);
}

}  // namespace

Status grabSimOpen(const GrabSetup &setup, GrabSim **out) {
  *out = nullptr;
  GrabSim *sim = new (std::nothrow) GrabSim;
  if (!sim) return statusFail("not enough memory");
  if (!sceneByName(setup.scene.c_str(), &sim->scene)) {
    delete sim;
    return statusFail("unknown scene \"%s\" (horse or sphere)", Quoted(setup.scene.c_str()).c_str());
  }
  // lumisim's own settings for a data set: its defaults over the whole picture.
  sim->settings = renderDefaults();
  sim->settings.x1 = sim->settings.y1 = RIG_MAX_IMAGE_SIDE;
  sim->rig = setup.rig;
  sim->camera = setup.camera;
  *out = sim;
  return statusOk();
}

void grabSimClose(GrabSim *sim) { delete sim; }

Status grabSimPrepare(GrabSim *sim, int angle) {
  if (sim->angle == angle) return statusOk();
  sim->angle = -1;
  Image *images[RENDER_PHOTOS];
  if (!renderPass(&sim->scene, angle, sim->camera, &sim->settings, images, &sim->rig))
    return statusFail("not enough memory to render angle %d", angle);
  Status s = statusOk();
  try {
    for (int p = 0; p < RENDER_PHOTOS; p++) {
      const Image *im = images[p];
      Frame &f = sim->photo[p];
      f.width = im->width;
      f.height = im->height;
      f.rgb.resize((size_t)im->width * im->height * 3);
      // Image rows count bottom-up; a frame's top-down.
      for (int y = 0; y < im->height; y++) {
        const float *src = im->rgb + (size_t)(im->height - 1 - y) * im->width * 3;
        unsigned char *dst = f.rgb.data() + (size_t)y * im->width * 3;
        for (int i = 0; i < im->width * 3; i++) dst[i] = toByte(src[i]);
      }
    }
    sim->angle = angle;
  } catch (const std::bad_alloc &) {
    s = statusFail("not enough memory for the photographs of angle %d", angle);
  }
  for (Image *im : images) imgDestroy(im);
  return s;
}

Status grabSimFrame(GrabSim *sim, int angle, int slide, Frame *frame) {
  Status s = grabSimPrepare(sim, angle);
  if (!s.ok) return s;
  try {
    if (slide < 0) {
      // The projector dark: the room's light alone is too faint to matter here.
      frame->width = sim->photo[0].width;
      frame->height = sim->photo[0].height;
      frame->rgb.assign(sim->photo[0].rgb.size(), 0);
    } else {
      *frame = sim->photo[slide];
    }
  } catch (const std::bad_alloc &) {
    return statusFail("not enough memory for a photograph");
  }
  return statusOk();
}
