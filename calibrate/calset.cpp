/*
 * Writes the file names of calibration photographs and reads them back, strictly first and
 * leniently second. calsetCheckName hands a name to calsetParseName; when that refuses it, it
 * tells an unrelated file (0) from a misnamed picture (-1) and scans the latter again loosely to
 * word the advice. No state is kept between calls.
 */
#include "calibrate/calset.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Macros rather than constants, so that calsetCheckName can join the same patterns into its longer
// message literals.
#define POSE_HINT "Camera %d Pose %02d.%s"
#define TURN_HINT "Camera %d Rotacao %03d.%s"
static const char *const POSE_FORMAT = POSE_HINT;
static const char *const TURNTABLE_FORMAT = TURN_HINT;

void calsetPoseName(char *buf, size_t size, int camera, int pose, const char *ext) {
  std::snprintf(buf, size, POSE_FORMAT, camera, pose, ext);
}

void calsetTurntableName(char *buf, size_t size, int camera, int angle, const char *ext) {
  std::snprintf(buf, size, TURNTABLE_FORMAT, camera, angle, ext);
}

// The index of ext in CALSET_EXTENSIONS (letter case ignored), or -1.
static int extensionIndex(const char *ext) {
  for (size_t e = 0; e < sizeof CALSET_EXTENSIONS / sizeof CALSET_EXTENSIONS[0]; e++)
    if (strcasecmp(ext, CALSET_EXTENSIONS[e]) == 0) return (int)e;
  return -1;
}

// Exactly digits decimal digits at s; gives the value, or -1.
static int digitsAt(const char *s, int digits) {
  int v = 0;
  for (int i = 0; i < digits; i++) {
    // A string that ends early stops here, since its terminator is no digit, so nothing past it is
    // read.
    if (!std::isdigit((unsigned char)s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Moves p through the name piece by piece and writes the four outputs only after the last piece
// has matched, so a refused name leaves them untouched.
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
  // Pose 00 is refused, angle 000 accepted. Surplus digits fail at the dot below: of "Camera 1
  // Pose 123.png" 12 is read, and 3 stands where the dot must be.
  if (n < 0 || (k == CALSET_POSE && n < 1)) return 0;
  p += digits;
  if (*p != '.') return 0;
  p++;
  const int e = extensionIndex(p);
  if (e < 0) return 0;
  *kind = k;
  *camera = cam;
  *number = n;
  *extension = e;
  return 1;
}

static int containsWord(const char *name, const char *word) {
  const size_t n = std::strlen(word);
  for (const char *p = name; *p; p++)
    if (strncasecmp(p, word, n) == 0) return 1;
  return 0;
}

int calsetCheckName(const char *name, int *kind, int *camera, int *number, int *extension, char *why,
                    size_t whySize) {
  if (calsetParseName(name, kind, camera, number, extension)) return 1;
  const char *dot = std::strrchr(name, '.');
  if (!dot || extensionIndex(dot + 1) < 0) return 0;
  if (strncasecmp(name, "Camera", 6) != 0 && !containsWord(name, "Pose") && !containsWord(name, "Rotacao")) return 0;
  // Read it leniently, to say what is wrong.
  int cam = 0, used = 0;
  char word[16] = "";
  unsigned long long n = 0;
  // %n stores the offset of the digits but does not count as a conversion, hence 2 for a full
  // match. "Camera 1 Pose 5.png" gives cam 1, word Pose and used 14, so digits starts at the 5.
  const int read = std::sscanf(name, "Camera %3d %15[A-Za-z] %n", &cam, word, &used);
  const char *digits = name + used;
  size_t count = 0;
  while (read == 2 && std::isdigit((unsigned char)digits[count])) count++;
  // Nineteen decimal digits fit in 64 bits, so n cannot overflow; a longer number is still refused
  // below by its count.
  for (size_t i = 0; i < count && i < 19; i++) n = n * 10 + (unsigned long long)(digits[i] - '0');
  const int pose = read == 2 && std::strcmp(word, "Pose") == 0, turn = read == 2 && std::strcmp(word, "Rotacao") == 0;
  // The digits must reach the last dot; otherwise the general message at the end applies.
  const int tail = count > 0 && digits + count == dot;
  if ((pose || turn) && tail && (cam != 1 && cam != 2)) {
    std::snprintf(why, whySize, "there are cameras 1 and 2 only");
  } else if (pose && tail && (count > 2 || n < 1 || n > CALSET_MAX_POSE)) {
    std::snprintf(why, whySize, "poses are numbered 01 to %d", CALSET_MAX_POSE);
  } else if (pose && tail) {
    std::snprintf(why, whySize, "poses are numbered with two digits (\"" POSE_HINT "\")", cam, (int)n, dot + 1);
  } else if (turn && tail && (count > 3 || n > CALSET_MAX_ANGLE)) {
    std::snprintf(why, whySize, "turntable angles run from 000 to %d degrees", CALSET_MAX_ANGLE);
  } else if (turn && tail) {
    std::snprintf(why, whySize, "turntable angles are written with three digits (\"" TURN_HINT "\")", cam, (int)n,
                  dot + 1);
  } else {
    std::snprintf(why, whySize, "calibration photographs are named \"Camera 1 Pose 01.png\" or \"Camera 1 Rotacao "
                                "000.png\" (camera 1 or 2; the pose, or the turntable angle in degrees)");
  }
  return -1;
}
