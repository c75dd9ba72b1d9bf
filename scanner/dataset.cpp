/*
 * Keeps the photograph names as printf-style patterns and turns a finished BMP name into its PNG
 * counterpart by swapping the ending.
 */
#include "scanner/dataset.h"

#include <cstring>

// Each pattern below spells this folder out again, so the two must change together.
const char *const DS_INPUT_FOLDER = "cavalo";
const char *const DS_INPUT_PATTERNS[2][DS_CAMERA_PHOTOS] = {
    {"cavalo/Cavalo Positivo 1 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 1 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 2 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 2 Camera 1 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 1 Camera 1 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 1 Camera 1 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Positivo 2 Camera 1 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 2 Camera 1 Rotacao %03d Horizontal.bmp"},
    {"cavalo/Cavalo Positivo 1 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 1 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 2 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Negativo 2 Camera 2 Rotacao %03d Vertical.bmp",
     "cavalo/Cavalo Positivo 1 Camera 2 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 1 Camera 2 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Positivo 2 Camera 2 Rotacao %03d Horizontal.bmp",
     "cavalo/Cavalo Negativo 2 Camera 2 Rotacao %03d Horizontal.bmp"}};

int dsPngName(const char *name, char *png, size_t size) {
  static const char BMP[] = ".bmp", PNG[] = ".png";
  const size_t n = strlen(name), e = sizeof BMP - 1;
  // The length test comes first so that name + n - e cannot point before the string. Both endings
  // have four characters, so the result needs n + 1 bytes: "a.bmp" needs size 6. The match is
  // case-sensitive, and a refusal leaves png untouched.
  if (n < e || strcmp(name + n - e, BMP) != 0 || n >= size) return 0;
  memcpy(png, name, n - e);
  // sizeof PNG is 5, so this copy also writes the terminating zero.
  memcpy(png + n - e, PNG, sizeof PNG);
  return 1;
}
