// le: little-endian fields in byte buffers, the same whatever the host (BMP, PLY and STL
// write and read them).
//
// Functions:
//   leGet, lePut            an unsigned field of n bytes (1 to 4)
//   leGetFloat, lePutFloat  an IEEE single, 4 bytes
//
// Contract: pure inline functions on bytes the caller owns; no checks of the buffer's size.
#ifndef FORMATS_LE_H
#define FORMATS_LE_H

#include <cstdint>
#include <cstring>

inline uint32_t leGet(const unsigned char *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

inline void lePut(unsigned char *p, uint32_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = (unsigned char)(v >> (8 * i));
}

inline float leGetFloat(const unsigned char *p) {
  const uint32_t bits = leGet(p, 4);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline void lePutFloat(unsigned char *p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  lePut(p, bits, 4);
}

#endif
