/*
 * Puts texts on an FLTK label and words the reason why a load left things as they were. The
 * failure text is built in two steps: the report's cause picks a reason, which is then set after
 * the quoted base name of the file. When the cause is not one of the file-level ones, the point
 * list's own report decides the reason.
 */
#include "viewer/status.h"

#include <FL/Fl_Box.H>
#include <FL/filename.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/quote.h"
#include "viewer/probe.h"

// A load that changed nothing: the file's name, then why.
static const char *const STATUS_FAILED = "%s: nada foi carregado (%s)";
static const char *const STATUS_CANNOT_OPEN = "nao foi possivel abrir: %s";
static const char *const STATUS_NOT_REGULAR = "nao e um arquivo comum";
static const char *const STATUS_NO_MEMORY = "memoria insuficiente";
static const char *const STATUS_MALFORMED = "%s malformado: %s";
static const char *const STATUS_NO_POINT = "nenhum ponto";
static const char *const STATUS_NO_FINITE_POINT = "nenhum ponto finito";
static const char *const STATUS_NO_POINT_AT = "nenhum ponto; linha %ld: %s";
static const char *const STATUS_NOT_A_NUMBER = "o texto nao e um numero";
static const char *const STATUS_TOO_LONG = "numero longo demais";

void statusSetText(Fl_Box *label, const char *text) {
  // FLTK labels read "@name" as a symbol; "@@" shows a plain '@'.
  size_t size = 2 * strlen(text) + 1;
  char *escaped = (char *)malloc(size);
  // Without memory the label keeps its previous text.
  if (!escaped) return;
  size_t n = 0;
  for (const char *c = text; *c; c++) {
    // The buffer allows for a text made of '@' alone: "a@b" gets 7 bytes and uses 5, "a@@b" and
    // the terminator.
    if (*c == '@') escaped[n++] = '@';
    escaped[n++] = *c;
  }
  escaped[n] = '\0';
  // copy_label keeps its own copy, which is why the buffer can be freed next.
  label->copy_label(escaped);
  free(escaped);
  PROBE("status \"%s\"\n", text);
}

void statusLoadFailure(const char *path, const PointsetReport *report, char *text, size_t size) {
  char reason[POINTSET_MESSAGE_SIZE];
  const PointListReport *read = &report->read;
  switch (report->why) {
    case POINTSET_CANNOT_OPEN:
      snprintf(reason, sizeof reason, STATUS_CANNOT_OPEN, strerror(report->error));
      break;
    case POINTSET_NOT_REGULAR:
      snprintf(reason, sizeof reason, "%s", STATUS_NOT_REGULAR);
      break;
    case POINTSET_NO_MEMORY:
      snprintf(reason, sizeof reason, "%s", STATUS_NO_MEMORY);
      break;
    case POINTSET_MALFORMED:
      snprintf(reason, sizeof reason, STATUS_MALFORMED, report->format ? report->format : "arquivo", report->fault);
      break;
    default:
      if (read->stop == POINTLIST_STOP_NOT_A_NUMBER)
        snprintf(reason, sizeof reason, STATUS_NO_POINT_AT, read->line, STATUS_NOT_A_NUMBER);
      else if (read->stop == POINTLIST_STOP_TOO_LONG)
        snprintf(reason, sizeof reason, STATUS_NO_POINT_AT, read->line, STATUS_TOO_LONG);
      else if (read->stop == POINTLIST_STOP_READ_ERROR)
        snprintf(reason, sizeof reason, STATUS_NO_POINT_AT, read->line, strerror(read->error));
      else if (read->nonFinite > 0)
        snprintf(reason, sizeof reason, "%s", STATUS_NO_FINITE_POINT);
      else
        snprintf(reason, sizeof reason, "%s", STATUS_NO_POINT);
      break;
  }
  // The Quoted temporary lives until the end of this statement, so its c_str() stays valid during
  // the call.
  snprintf(text, size, STATUS_FAILED, Quoted(fl_filename_name(path)).c_str(), reason);
}
