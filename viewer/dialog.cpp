#include "viewer/dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/fl_ask.H>

#include <cstdio>
#include <cstring>

const char *const DIALOG_FILTER =
    "Legíveis (*.{txt,ply,stl,TXT,PLY,STL})\tArquivo de pontos (*.txt)\tArquivo PLY (*.ply)\t"
    "Arquivo STL (*.stl)";

namespace {

// The chooser's own callback of its name field, called after ours.
struct ChainedCallback {
  Fl_Callback *callback;
  void *data;
  Fl_File_Chooser *chooser;
};

bool enterPressed() { return Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter; }

// The field holds the shown folder, then what was typed after it.
bool followsShownFolder(const char *value, Fl_File_Chooser *chooser) {
  const char *folder = chooser->directory();
  if (!folder || !*folder) return false;
  size_t n = strlen(folder);
  return strncmp(value, folder, n) == 0 && (value[n] == '/' || folder[n - 1] == '/');
}

// The chooser's name field (its one Fl_File_Input), or null.
Fl_File_Input *findNameField(Fl_Group *group) {
  for (int i = 0; i < group->children(); i++) {
    Fl_Widget *w = group->child(i);
    if (Fl_File_Input *input = dynamic_cast<Fl_File_Input *>(w)) return input;
    if (Fl_Group *inner = w->as_group())
      if (Fl_File_Input *input = findNameField(inner)) return input;
  }
  return nullptr;
}

}  // namespace

// A typed "//" starts over at the root, as in many file dialogs: the chooser's name
// field holds the shown folder, so an absolute path typed after it reads
// "/folder//path". The field is given the typed path alone.
static void takeTypedAbsolutePath(Fl_Input *name) {
  const char *value = name->value();
  const char *restart = value ? strstr(value, "//") : nullptr;
  if (!restart) return;
  const char *last = restart;
  while ((restart = strstr(last + 1, "//")) != nullptr) last = restart;
  char path[FL_PATH_MAX];
  snprintf(path, sizeof path, "%s", last + 1);
  name->value(path);
  name->position(name->size());
}

static void nameTyped(Fl_Widget *w, void *data) {
  ChainedCallback *c = static_cast<ChainedCallback *>(data);
  Fl_Input *name = static_cast<Fl_Input *>(w);
  const char *value = name->value();
  if (value && strstr(value, "//")) {
    // An absolute path typed after the folder: the chooser's completion would fold it
    // into the folder, so it sees the path only when Enter ends it, and then alone.
    if (!enterPressed()) return;
    takeTypedAbsolutePath(name);
  } else if (value && value[0] == '/' && !followsShownFolder(value, c->chooser)) {
    // A path typed from the root into the emptied field: on its first "/" the chooser
    // would show the mount points and drop the slash, so it too waits for Enter.
    if (!enterPressed()) return;
  }
  if (c->callback) c->callback(w, c->data);
}

void dialogUseLanguage() {
  Fl_File_Chooser::add_favorites_label = "Adicionar aos favoritos";
  Fl_File_Chooser::all_files_label = "Todos os arquivos (*)";
  Fl_File_Chooser::custom_filter_label = "Filtro próprio";
  Fl_File_Chooser::existing_file_label = "Escolha um arquivo que existe!";
  Fl_File_Chooser::favorites_label = "Favoritos";
  Fl_File_Chooser::filename_label = "Nome:";
  Fl_File_Chooser::filesystems_label = "Sistemas de arquivos";
  Fl_File_Chooser::manage_favorites_label = "Organizar favoritos";
  Fl_File_Chooser::new_directory_label = "Nome da nova pasta?";
  Fl_File_Chooser::new_directory_tooltip = "Cria uma pasta nova.";
  Fl_File_Chooser::preview_label = "Prévia";
  Fl_File_Chooser::save_label = "Salvar";
  Fl_File_Chooser::show_label = "Mostrar:";
  Fl_File_Chooser::hidden_label = "Arquivos ocultos";
  fl_ok = "OK";
  fl_cancel = "Cancelar";
  fl_yes = "Sim";
  fl_no = "Não";
  fl_close = "Fechar";
}

int dialogChooseFile(const char *title, const char *folder, char *path, int size) {
  // The name field starts as the folder; with its final "/" a typed name follows it.
  char start[FL_PATH_MAX + 1] = ".";
  if (folder && *folder) {
    size_t n = strlen(folder);
    snprintf(start, sizeof start, "%s%s", folder, folder[n - 1] == '/' ? "" : "/");
  }
  Fl_File_Chooser chooser(start, DIALOG_FILTER, Fl_File_Chooser::SINGLE, title);
  chooser.ok_label("Abrir");
  chooser.show();
  // The chooser opens with its name field focused, holding the folder, all selected. A
  // relative name typed over that selection is garbled by FLTK 1.3 (it turns the name
  // absolute and leaves the cursor in front of it); with the cursor after the folder and
  // nothing selected, a typed name simply follows the folder.
  ChainedCallback chained = {nullptr, nullptr, &chooser};
  // Opened in a folder other than the current one, the chooser leaves the focus on its
  // list; the name field takes it, so typing goes there in every case.
  Fl_File_Input *name = findNameField(chooser.previewButton->window());
  if (name) {
    name->take_focus();
    name->position(name->size());
    chained.callback = name->callback();
    chained.data = name->user_data();
    name->callback(nameTyped, &chained);
  }
  while (chooser.shown()) Fl::wait();
  const char *chosen = chooser.count() > 0 ? chooser.value() : nullptr;
  if (!chosen || !*chosen) return DIALOG_CANCELLED;
  snprintf(path, size, "%s", chosen);
  return (int)strlen(chosen) >= size ? DIALOG_TOO_LONG : DIALOG_CHOSEN;
}
