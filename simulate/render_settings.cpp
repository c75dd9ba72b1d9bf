/*
 * Fills a settings record from the header's constants; the ideal record starts as the default one
 * and zeroes only the imperfections, so supersampling, exposure, mosaic, seed and window stay the
 * same in both.
 */
#include "simulate/render_settings.h"

#include "scanner/cam.h"

RenderSettings renderDefaults() {
  RenderSettings s;
  s.supersample = RENDER_SUPERSAMPLE;
  s.exposure = RENDER_EXPOSURE_DN;
  s.ambient = RENDER_AMBIENT;
  s.leak = RENDER_PROJECTOR_LEAK;
  s.crosstalk = 1.0;
  s.blurSigma = RENDER_BLUR_SIGMA;
  s.defocus = 1.0;
  s.noise = 1.0;
  s.blackLevel = RENDER_BLACK_LEVEL_DN;
  s.bayer = 0;
  s.seed = 1;
  s.x0 = 0;
  s.y0 = 0;
  s.x1 = CAM_IMAGE_WIDTH;
  s.y1 = CAM_IMAGE_HEIGHT;
  return s;
}

RenderSettings renderIdeal() {
  RenderSettings s = renderDefaults();
  s.ambient = 0;
  s.leak = 0;
  s.crosstalk = 0;
  s.blurSigma = 0;
  s.defocus = 0;
  s.noise = 0;
  s.blackLevel = 0;
  return s;
}
