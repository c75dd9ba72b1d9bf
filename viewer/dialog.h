// dialog: the open-file dialog (FLTK's file chooser), in the window's language, with the
// chooser's own handling of typed paths made to take a path from the root as it is.
//
// Functions:
//   dialogChooseFile   runs the dialog modally; the chosen path
//   dialogUseLanguage  the chooser's own labels in Portuguese (once per process)
//
// Contract: a name typed in the name field follows the folder the dialog shows; a path
// typed from the root is taken as it is, whether typed into the emptied field or after
// the shown folder (".../folder//root/path"). The chooser sees such a path only when
// Enter ends it, so its completion and its jump to the mount points on a first "/"
// cannot garble it. Prints nothing.
//
// Limits: paths of FL_PATH_MAX bytes or more are refused (DIALOG_TOO_LONG).
#ifndef VIEWER_DIALOG_H
#define VIEWER_DIALOG_H

// Results of dialogChooseFile.
constexpr int DIALOG_CANCELLED = 0;
constexpr int DIALOG_CHOSEN = 1;
constexpr int DIALOG_TOO_LONG = -1;  // path holds as much of it as fits

// The filter list: every readable file first, then one entry per format.
extern const char *const DIALOG_FILTER;

// dialogChooseFile: shows the dialog titled title in folder (null or empty: the current
// one) and waits for it; on DIALOG_CHOSEN path (size bytes) holds the chosen path.
int dialogChooseFile(const char *title, const char *folder, char *path, int size);
void dialogUseLanguage();

#endif
