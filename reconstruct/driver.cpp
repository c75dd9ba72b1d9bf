#include "reconstruct/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "formats/ply.h"
#include "formats/quote.h"
#include "reconstruct/ahead.h"
#include "reconstruct/outset.h"
#include "reconstruct/pass.h"
#include "reconstruct/pts.h"

namespace {

// The run's own messages (error stream); the last %s is the reason.
const char *const DRV_MSG_NO_FOLDER = "ERRO: pasta \"%s\" nao encontrada.\n";
const char *const DRV_MSG_NO_MEMORY_FILE = "ERRO: memoria insuficiente para \"%s\".\n";
const char *const DRV_MSG_CONSOLE = "ERRO: falha ao escrever na saida padrao: %s.\n";
const char *const DRV_MSG_SUMMARY = "ERRO: %d de %d passagens falharam.\n";
const char *const DRV_MSG_DIAGNOSTICS = "ERRO: imagens de diagnostico nao gravadas em %d de %d passagens.\n";
const char *const DRV_MSG_NOTHING_REPLACED = "ERRO: nenhuma lista de pontos foi substituida.\n";
const char *const DRV_MSG_PUT_BACK = "ERRO: arquivos ja substituidos e devolvidos a versao anterior: %d de %d.\n";
const char *const DRV_MSG_NOT_PUT_BACK =
    "ERRO: nao foi possivel devolver \"%s\" a versao anterior: %s; a proxima execucao o fara (diario \"%s\").\n";
const char *const DRV_MSG_JOURNAL = "ERRO: nao foi possivel gravar o diario \"%s\": %s.\n";
const char *const DRV_MSG_RECOVERED =
    "AVISO: a execucao anterior (processo %ld) parou ao substituir os arquivos, com %d de %d no lugar; %s.\n";
const char *const DRV_RECOVERY_FINISHED = "a substituicao foi concluida";
const char *const DRV_RECOVERY_UNDONE = "a substituicao foi desfeita e os arquivos anteriores voltaram";
const char *const DRV_MSG_RECOVERED_FROM_FILES =
    "AVISO: a execucao anterior (processo %ld) parou ao substituir os arquivos e deixou o diario \"%s\" "
    "incompleto; pelos arquivos que deixou, com %d de %d no lugar; %s.\n";
const char *const DRV_MSG_JOURNAL_WITHOUT_FILES =
    "AVISO: o diario \"%s\" de uma execucao interrompida estava incompleto e nao havia arquivos a acertar; "
    "foi removido.\n";
const char *const DRV_MSG_RECOVERY_FAILED =
    "ERRO: nao foi possivel concluir nem desfazer a substituicao interrompida (diario \"%s\"): \"%s\": %s.\n";
const char *const DRV_MSG_REMOVE = "ERRO: nao foi possivel remover \"%s\": %s.\n";
const char *const DRV_MSG_REMOVED =
    "AVISO: %d arquivos de uma execucao anterior que esta nao gera foram removidos: %s.\n";
const char *const DRV_MSG_INTERRUPTED =
    "ERRO: interrompido (%s) ao substituir os arquivos; os anteriores foram devolvidos.\n";
const char *const DRV_MSG_JOURNAL_LEFT =
    "ERRO: os arquivos foram substituidos, mas o diario \"%s\" nao pode ser removido: %s; a proxima execucao o "
    "removera.\n";
const char *const DRV_MSG_NO_POINTS_AT_ALL = "AVISO: nenhum ponto em toda a execucao.\n";
const char *const DRV_MSG_DROPPED =
    "AVISO: %ld pontos impossiveis descartados: %ld de raios paralelos, %ld nao finitos, %ld atras de uma camera.\n";
const char *const DRV_MSG_IMPLAUSIBLE =
    "AVISO: %d de %d passagens sem pontos plausiveis; as listas foram gravadas, mas nao merecem confianca.\n";
const char *const DRV_MSG_CREATE_FOLDER = "ERRO: nao foi possivel criar a pasta \"%s\" (%s).\n";
const char *const DRV_MSG_LONG_NAME = "ERRO: nome de pasta longo demais: \"%s\".\n";
// When a failure left no errno behind.
const char *const DRV_WRITE_ERROR = "erro de escrita";

int isFolder(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Everything a run keeps from its first pass to its end: its names, the two tables
// (41 KB), and the lists waiting to be put in place, one per angle of the rig. With --ply
// also the scan's points, where each pass's begin (first[i], first[passCount] the count),
// and the PLY files (the passes', then the combined one); else these are null.
struct RunState {
  RunNames names;
  CrossingTable tables[2];
  OutFile combined;
  OutFile *passes;
  int passCount;
  PtsScan *scan;
  size_t *first;
  PtsScan *single[2];  // the stage's one-camera points per camera (DrvStage.single), or null
  size_t *singleFirst[2];
  OutFile *plys;
  OutFile stageFiles[DRV_STAGE_FILES];
  int stageOpened;
};

void discardLists(RunState *run) {
  outDiscard(&run->combined);
  for (int i = 0; i < run->passCount; i++) outDiscard(&run->passes[i]);
  if (run->plys)
    for (int i = 0; i <= run->passCount; i++) outDiscard(&run->plys[i]);
  for (int i = 0; i < run->stageOpened; i++) outDiscard(&run->stageFiles[i]);
}

// The earlier set's files in the lists' folder that this set does not write (set, n of
// them): regular files (through their links) that no file of the set lands on, each once.
// Gives their count with *removals (names into *list, *listed of them, both released by
// the caller), or -1 when memory runs out.
int earlierFiles(const RunNames *names, OutFile *const *set, int n, char ***list, int *listed,
                 const char ***removals) {
  *removals = nullptr;
  const int found = runSetFiles(names, list);
  *listed = found > 0 ? found : 0;
  if (found <= 0) return found;
  *removals = (const char **)malloc((size_t)found * sizeof(char *));
  char *targets = (char *)malloc((size_t)found * OUT_PATH_SIZE);
  int count = -1;
  if (*removals && targets) {
    count = 0;
    for (int i = 0; i < found; i++) {
      char *target = targets + (size_t)count * OUT_PATH_SIZE;
      struct stat st;
      if (!outResolve((*list)[i], target, OUT_PATH_SIZE) || lstat(target, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      int written = 0;
      for (int j = 0; j < n && !written; j++)
        written = strcmp(set[j]->target, target) == 0 || strcmp(set[j]->name, (*list)[i]) == 0;
      for (int j = 0; j < count && !written; j++) written = strcmp(targets + (size_t)j * OUT_PATH_SIZE, target) == 0;
      if (!written) (*removals)[count++] = (*list)[i];
    }
  }
  free(targets);
  return count;
}

const char *signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "sinal"; }

// All or nothing: the pass lists in angle order, the combined list, the PLY files in the
// same order and the stage's files are one set, and the earlier set's files that it does
// not write go with it. Gives 1, or 0 after saying what failed. A signal that comes while
// the set is put in place puts the earlier files back, is named, and then acts.
int commitAll(RunState *run, int firstAngle) {
  const int passes = run->passCount;
  const int count = passes + 1 + (run->plys ? passes + 1 : 0) + run->stageOpened;
  OutFile **set = (OutFile **)calloc((size_t)count, sizeof(OutFile *));
  if (!set) {
    runNoMemory(firstAngle);
    return 0;
  }
  int n = 0;
  for (int i = 0; i < passes; i++) set[n++] = &run->passes[i];
  set[n++] = &run->combined;
  if (run->plys)
    for (int i = 0; i <= passes; i++) set[n++] = &run->plys[i];
  for (int i = 0; i < run->stageOpened; i++) set[n++] = &run->stageFiles[i];
  char **found = nullptr;
  int listed = 0;
  const char **removals = nullptr;
  const int removalCount = earlierFiles(&run->names, set, n, &found, &listed, &removals);
  if (removalCount < 0) {
    runSetFilesRelease(found, listed);
    free(removals);
    free(set);
    runNoMemory(firstAngle);
    return 0;
  }
  OutSetResult r;
  outHoldSignals();
  int ok = outSetCommit(set, n, removals, removalCount, run->names.journal, &r);
  const int members = n + removalCount;
  if (!ok) {
    const char *failedName = r.failed < 0 ? nullptr : r.failed < n ? set[r.failed]->name : removals[r.failed - n];
    const char *unrestoredName =
        r.unrestored < 0 ? nullptr : r.unrestored < n ? set[r.unrestored]->name : removals[r.unrestored - n];
    if (r.interrupted) runError(DRV_MSG_INTERRUPTED, signalName(r.interrupted));
    if (r.failed >= n) runError(DRV_MSG_REMOVE, Quoted(failedName).c_str(), strerror(r.failedError));
    else if (r.failed >= 0) runFileError(set[r.failed]);
    if (r.journalError) runError(DRV_MSG_JOURNAL, Quoted(run->names.journal).c_str(), strerror(r.journalError));
    if (r.unrestored >= 0) {
      runError(DRV_MSG_NOT_PUT_BACK, Quoted(unrestoredName).c_str(), strerror(r.unrestoredError),
               Quoted(run->names.journal).c_str());
    } else {
      if (r.replaced > 0) runError(DRV_MSG_PUT_BACK, r.replaced, members);
      runError("%s", DRV_MSG_NOTHING_REPLACED);
    }
  } else {
    // Only those that went are named (one may have gone meanwhile).
    if (r.removed > 0) {
      std::string gone;
      int said = 0;
      for (int i = 0; i < removalCount; i++) {
        struct stat st;
        char target[OUT_PATH_SIZE];
        if (outResolve(removals[i], target, sizeof target) && lstat(target, &st) != 0)
          gone += std::string(said++ ? ", " : "") + "\"" + Quoted(removals[i]).c_str() + "\"";
      }
      runError(DRV_MSG_REMOVED, said, gone.c_str());
    }
    if (r.journalLeft) {
      runError(DRV_MSG_JOURNAL_LEFT, Quoted(run->names.journal).c_str(), strerror(r.journalLeft));
      ok = 0;
    }
  }
  runSetFilesRelease(found, listed);
  free(removals);
  free(set);
  // A signal that came meanwhile acts now, after its message (on whatever stream holds it).
  fflush(nullptr);
  outReleaseSignals();
  return ok;
}

// A replacement that a killed run left half done is finished or undone before this run
// writes anything, from its journal or, when that cannot be read whole, from the files it
// left beside the set's names (setNames, count of them). Gives 1, or 0 after saying why it
// could be neither.
int recoverLists(const RunNames *names, const char *const *setNames, int count) {
  OutRecovery r;
  if (!outSetRecover(names->journal, setNames, count, &r)) {
    runError(DRV_MSG_RECOVERY_FAILED, Quoted(names->journal).c_str(), Quoted(r.name).c_str(), strerror(r.error));
    return 0;
  }
  if (!r.found) return 1;
  const char *how = r.finished ? DRV_RECOVERY_FINISHED : DRV_RECOVERY_UNDONE;
  if (!r.unreadable) {
    runError(DRV_MSG_RECOVERED, r.pid, r.replaced, r.files, how);
  } else if (r.files == 0) {
    runError(DRV_MSG_JOURNAL_WITHOUT_FILES, Quoted(names->journal).c_str());
  } else {
    runError(DRV_MSG_RECOVERED_FROM_FILES, r.pid, Quoted(names->journal).c_str(), r.replaced, r.files, how);
  }
  return 1;
}

// Before a run (or a refusal): a replacement that a killed run left is settled, then the
// temporary and kept files that runs that are gone left of any file of the set (the lists
// and PLY files of any angle, the mesh files, whatever this run's options and rig) and of
// the journal are removed; a live run's files stay. Gives 1, or 0 after saying why the
// replacement could be neither finished nor undone.
int tidyFolder(const RunNames *names) {
  char **list = nullptr;
  const int found = runSetFiles(names, &list);
  const int count = found > 0 ? found : 0;
  const char **all = (const char **)malloc(((size_t)count + 1) * sizeof(char *));
  int ok = 1;
  if (all) {
    for (int i = 0; i < count; i++) all[i] = list[i];
    ok = recoverLists(names, all, count);
    all[count] = names->journal;
    // Best effort: short of memory, the next run clears them.
    if (ok) outRemoveStale(all, count + 1);
  } else {
    ok = recoverLists(names, nullptr, 0);
  }
  free(all);
  runSetFilesRelease(list, count);
  return ok;
}

// The run's PNG photographs decoded ahead of the passes' reader, from one pass into the
// next; null when there is nothing to do (one thread, the sparse passes' diagnostics, BMPs)
// or it cannot be had.
PhotoAhead *startAhead(const RunState *run, const DrvOptions *options, int diagnostics) {
  const CamRig *rig = &options->rig;
  if (options->threads < 2 || (diagnostics && !options->dense) || rig->angleCount <= 0) return nullptr;
  int *angles = (int *)malloc(sizeof(int) * (size_t)rig->angleCount);
  if (!angles) return nullptr;
  for (int i = 0; i < rig->angleCount; i++) angles[i] = camRigAngle(rig, i);
  AheadSize sizes[2 * DS_CAMERA_PHOTOS];
  for (int i = 0; i < 2 * DS_CAMERA_PHOTOS; i++)
    sizes[i] = AheadSize{rig->camera[i / DS_CAMERA_PHOTOS].width, rig->camera[i / DS_CAMERA_PHOTOS].height};
  PhotoAhead *ahead = aheadStart(&run->names.patterns[0][0], sizes, 2 * DS_CAMERA_PHOTOS, angles, rig->angleCount);
  free(angles);
  return ahead;
}

// The passes and the summary; gives the exit status.
int runPassesWith(RunState *run, const DrvOptions *options, int diagnostics, PhotoAhead *ahead) {
  const CamRig *rig = &options->rig;
  const int passes = rig->angleCount;
  if (!passOpenFile(&run->names, RUN_ALL_ANGLES, 0, &run->combined)) return 1;
  MatchParams match = options->match;
  if (matchLevelCameras(rig)) match.cyclesByPlanes = 0;
  const PassSetup setup = {&run->names,    rig,
                           options->dense, options->threads,
                           diagnostics,    &options->edge,
                           &match,         {&run->tables[0], &run->tables[1]},
                           &run->combined, run->scan,
                           {run->single[0], run->single[1]}, ahead};
  int failedPasses = 0, diagnosticPasses = 0, implausiblePasses = 0, stageFailed = 0;
  long points = 0, parallel = 0, notFinite = 0, behind = 0;
  for (int i = 0; i < passes; i++) {
    PassResult r;
    const int angle = camRigAngle(rig, i);
    if (!passRun(&setup, angle, &run->passes[i], &r)) return 1;
    if (run->scan) {
      if (run->scan->failed) {
        runNoMemory(angle);
        return 1;
      }
      run->first[i + 1] = run->scan->count;
    }
    for (int c = 0; c < 2 && run->single[0]; c++) {
      if (run->single[c]->failed) {
        runNoMemory(angle);
        return 1;
      }
      run->singleFirst[c][i + 1] = run->single[c]->count;
    }
    failedPasses += r.inputFailed;
    diagnosticPasses += r.diagnosticFailed;
    implausiblePasses += r.implausible;
    points += r.points;
    parallel += r.parallel;
    notFinite += r.notFinite;
    behind += r.behind;
  }
  if (!outClose(&run->combined)) {
    runFileError(&run->combined);
    return 1;
  }
  if (failedPasses < passes) {
    if (run->plys && !drvPlyWrite(&run->names, rig, run->scan, run->first, run->plys)) return 1;
    if (options->stage.run && !options->stage.run(&run->names, rig, run->scan, run->first, run->single,
                                                  run->singleFirst, options->stage.context, run->stageFiles,
                                                  &run->stageOpened, &stageFailed))
      return 1;
    if (!commitAll(run, rig->firstAngle)) return 1;
    if (points == 0) runError("%s", DRV_MSG_NO_POINTS_AT_ALL);
  }
  if (parallel + notFinite + behind > 0) runError(DRV_MSG_DROPPED, parallel + notFinite + behind, parallel, notFinite, behind);
  if (failedPasses > 0) runError(DRV_MSG_SUMMARY, failedPasses, passes);
  if (diagnosticPasses > 0) runError(DRV_MSG_DIAGNOSTICS, diagnosticPasses, passes);
  if (failedPasses == passes) runError("%s", DRV_MSG_NOTHING_REPLACED);
  if (implausiblePasses > 0) runError(DRV_MSG_IMPLAUSIBLE, implausiblePasses, passes);
  if (failedPasses > 0 || diagnosticPasses > 0 || stageFailed) return 1;
  if (implausiblePasses > 0) return DRV_STATUS_IMPLAUSIBLE;
  fputs(RUN_SUCCESS_LINE, stdout);
  return 0;
}

int runPasses(RunState *run, const DrvOptions *options, int diagnostics) {
  PhotoAhead *ahead = startAhead(run, options, diagnostics);
  int status;
  try {
    status = runPassesWith(run, options, diagnostics, ahead);
  } catch (...) {
    aheadStop(ahead);  // its thread ends before the caller's handler
    throw;
  }
  aheadStop(ahead);
  return status;
}

void plyRelease(RunState *run) {
  ptsScanDestroy(run->scan);
  free(run->first);
  for (int c = 0; c < 2; c++) {
    ptsScanDestroy(run->single[c]);
    free(run->singleFirst[c]);
  }
  free(run->plys);
}

// A console that could not be written to (a full disk, a closed pipe) fails the run.
int checkConsole(int status) {
  errno = 0;
  int flushed = fflush(stdout) == 0;
  int err = errno;
  if (flushed && !ferror(stdout)) return status;
  fprintf(stderr, DRV_MSG_CONSOLE, flushed || !err ? DRV_WRITE_ERROR : strerror(err));
  return 1;
}

}  // namespace

DrvOptions drvDefaultOptions() {
  DrvOptions o;
  o.inputFolder = DS_INPUT_FOLDER;
  o.outputFolder = nullptr;
  o.rig = camBuiltInRig();
  o.dense = 0;
  o.threads = DRV_MAX_THREADS;
  o.edge = edgeDefaults();
  o.match = matchDefaults();
  o.ply = 0;
  o.stage = DrvStage{nullptr, nullptr, 0};
  return o;
}

int drvRun(const DrvOptions *options) {
  const CamRig *rig = &options->rig;
  // Nothing is created when there is nothing to read; what a killed run left is settled.
  if (!isFolder(options->inputFolder)) {
    drvTidy(options);
    runError(DRV_MSG_NO_FOLDER, Quoted(options->inputFolder).c_str());
    return checkConsole(1);
  }
  RunState *run = (RunState *)calloc(1, sizeof(RunState));
  OutFile *passes = (OutFile *)calloc((size_t)rig->angleCount, sizeof(OutFile));
  // The points are kept for the PLY files and for a stage after the passes.
  const int keep = options->ply || options->stage.run;
  if (run && passes && keep) {
    run->scan = ptsScanCreate();
    run->first = (size_t *)calloc((size_t)rig->angleCount + 1, sizeof(size_t));
    if (options->ply) run->plys = (OutFile *)calloc((size_t)rig->angleCount + 1, sizeof(OutFile));
  }
  const int single = options->dense && options->stage.run && options->stage.single;
  for (int c = 0; c < 2 && run && passes && single; c++) {
    run->single[c] = ptsScanCreate();
    run->singleFirst[c] = (size_t *)calloc((size_t)rig->angleCount + 1, sizeof(size_t));
  }
  if (!run || !passes || (keep && (!run->scan || !run->first || (options->ply && !run->plys))) ||
      (single && (!run->single[0] || !run->singleFirst[0] || !run->single[1] || !run->singleFirst[1]))) {
    runNoMemory(rig->firstAngle);
    if (run) plyRelease(run);
    free(run);
    free(passes);
    return checkConsole(1);
  }
  run->passes = passes;
  run->passCount = rig->angleCount;
  outCatchSignals(1);
  const int diagnostics = isFolder(RUN_DIAGNOSTIC_FOLDER);
  int status = 1;
  try {
    std::error_code ec;
    if (!runNames(options->inputFolder, options->outputFolder, &run->names)) {
      runError(DRV_MSG_LONG_NAME, Quoted(options->outputFolder ? options->outputFolder : options->inputFolder).c_str());
    } else if (options->outputFolder && !isFolder(options->outputFolder) &&
               !std::filesystem::create_directories(options->outputFolder, ec)) {
      runError(DRV_MSG_CREATE_FOLDER, Quoted(options->outputFolder).c_str(), ec.message().c_str());
    } else if (tidyFolder(&run->names)) {
      fputs(RUN_BANNER, stdout);
      status = runPasses(run, options, diagnostics);
    }
  } catch (const std::bad_alloc &) {
    // The passes catch their own; this is the folder's creation and its message.
    runNoMemory(rig->firstAngle);
    status = 1;
  }
  // Whatever was not put in place goes (nothing, after a complete run).
  discardLists(run);
  plyRelease(run);
  free(run->passes);
  free(run);
  outCatchSignals(0);
  return checkConsole(status);
}

int drvTidy(const DrvOptions *options) {
  // The output folder is never made here: a missing one holds nothing to settle.
  if (options->outputFolder && !isFolder(options->outputFolder)) return 1;
  RunNames *names = (RunNames *)malloc(sizeof(RunNames));
  if (!names) return 1;  // the next run settles it
  int ok = 1;
  if (runNames(options->inputFolder, options->outputFolder, names)) {
    try {
      ok = tidyFolder(names);
    } catch (const std::bad_alloc &) {
      ok = 0;
    }
  }
  free(names);
  return ok;
}

int drvPlyWrite(const RunNames *names, const CamRig *rig, const PtsScan *scan, const size_t *first,
                OutFile *files) {
  const int passes = rig->angleCount;
  const float gain = ptsColourGain(scan->colours, scan->count);
  int ok = gain > 0;
  if (!ok) runError(DRV_MSG_NO_MEMORY_FILE, Quoted(names->combinedPly).c_str());
  int opened = 0;
  for (int i = 0; i <= passes && ok; i++) {
    // The combined file holds every pass's block, turned into the frame of pass 0.
    const int all = i == passes, from = all ? 0 : i, to = all ? passes : i + 1;
    OutFile *file = &files[i];
    ok = passOpenFile(names, all ? RUN_ALL_ANGLES : camRigAngle(rig, i), 1, file);
    if (!ok) break;
    opened = i + 1;
    errno = 0;
    ok = plyWriteHeader(file->f, first[to] - first[from]);
    for (int j = from; j < to && ok; j++) {
      const Matrix align = camRigAlignment(rig, camRigAngle(rig, j));
      ok = ptsWritePlyPoints(file->f, scan->xyz + 3 * first[j], scan->colours + first[j], first[j + 1] - first[j],
                             gain, all ? &align : nullptr);
    }
    if (!ok) {
      file->failure = OUT_FAILED_WRITE;
      file->error = errno;
      runFileError(file);
    } else if (!outClose(file)) {
      runFileError(file);
      ok = 0;
    }
  }
  if (!ok)
    for (int i = 0; i < opened; i++) outDiscard(&files[i]);
  return ok;
}
