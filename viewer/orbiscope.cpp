// orbiscope: interactive viewer of point lists. It takes no arguments: the user loads a
// point list through the window's open dialog.
#include <FL/Fl.H>

#include "app.h"

int main() {
  if (!createMainDialog()) {
    destroyMainDialog();
    return 1;
  }
  Fl::run();
  destroyMainDialog();
  return 0;
}
