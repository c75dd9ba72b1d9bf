/*
 * Walks the text by hand to settle its form, and only then lets strtod compute the value, so
 * strtod's wider grammar does not decide what is accepted.
 */
#include "scanner/num.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

int numParse(const char *text, int whole, double *out) {
  const char *p = text;
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  for (; std::isdigit((unsigned char)*p); p++) digits++;
  if (!whole && *p == '.')
    for (p++; std::isdigit((unsigned char)*p); p++) digits++;
  if (digits == 0) return 0;
  if (!whole && (*p == 'e' || *p == 'E')) {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!std::isdigit((unsigned char)*p)) return 0;
    while (std::isdigit((unsigned char)*p)) p++;
  }
  if (*p != '\0') return 0;
  double v = std::strtod(text, nullptr);
  // 1e999 has a good form but overflows to infinity.
  if (!std::isfinite(v)) return 0;
  *out = v;
  return 1;
}
