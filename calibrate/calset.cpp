#include "calibrate/calset.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

static const char *const POSE_FORMAT = "Camera %d Pose %02d.%s";
static const char *const TURNTABLE_FORMAT = "Camera %d Rotacao %03d.%s";

void calsetPoseName(char *buf, size_t size, int camera, int pose, const char *ext) {
  std::snprintf(buf, size, POSE_FORMAT, camera, pose, ext);
}

void calsetTurntableName(char *buf, size_t size, int camera, int angle, const char *ext) {
  std::snprintf(buf, size, TURNTABLE_FORMAT, camera, angle, ext);
}

// Exactly digits decimal digits at s; gives the value, or -1.
static int digitsAt(const char *s, int digits) {
  int v = 0;
  for (int i = 0; i < digits; i++) {
    if (!std::isdigit((unsigned char)s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int calsetParseName(const char *name, int *kind, int *camera, int *number, int *extension) {
  static const char CAMERA[] = "Camera ", POSE[] = " Pose ", TURN[] = " Rotacao ";
  const size_t cameraLen = sizeof CAMERA - 1;
  if (std::strncmp(name, CAMERA, cameraLen) != 0) return 0;
  const char *p = name + cameraLen;
  if (*p != '1' && *p != '2') return 0;
  const int cam = *p - '0';
  p++;
  int k, digits;
  if (std::strncmp(p, POSE, sizeof POSE - 1) == 0) {
    k = CALSET_POSE;
    digits = 2;
    p += sizeof POSE - 1;
  } else if (std::strncmp(p, TURN, sizeof TURN - 1) == 0) {
    k = CALSET_TURNTABLE;
    digits = 3;
    p += sizeof TURN - 1;
  } else {
    return 0;
  }
  const int n = digitsAt(p, digits);
  if (n < 0 || (k == CALSET_POSE && n < 1)) return 0;
  p += digits;
  if (*p != '.') return 0;
  p++;
  for (size_t e = 0; e < sizeof CALSET_EXTENSIONS / sizeof CALSET_EXTENSIONS[0]; e++) {
    if (strcasecmp(p, CALSET_EXTENSIONS[e]) == 0) {
      *kind = k;
      *camera = cam;
      *number = n;
      *extension = (int)e;
      return 1;
    }
  }
  return 0;
}
