// status: the words of the status line: a text shown as it is, and why a load changed
// nothing.
//
// Functions:
//   statusSetText       a label shows text as typed ('@' included, which FLTK would read
//                       as a symbol)
//   statusLoadFailure   "NAME: nada foi carregado (why)" for a load that changed nothing
//
// Contract: no console output; the probe build reports every text set. The file's name
// is given with its control characters escaped (formats/quote.h).
// Limits: texts are cut to the caller's buffer.
#ifndef VIEWER_STATUS_H
#define VIEWER_STATUS_H

#include <cstddef>

#include "viewer/pointset.h"

class Fl_Box;

void statusSetText(Fl_Box *label, const char *text);
void statusLoadFailure(const char *path, const PointsetReport *report, char *text, size_t size);

#endif
