// driver: lumistrip's run: every pass of the rig from the banner to the closing line, the
// files put in place together at the end, and the run's summary.
//
// Functions:
//   drvDefaultOptions  the run without options
//   drvRun             the whole run; gives the exit status
//   drvTidy            what a killed run left in the output folder settled, as a run does first
//   drvPlyWrite        the PLY files of a run (--ply), from the points kept in its scan
//
// The rooms of a run: dataset.h (names, console lines), photo.h (reading a camera's
// photographs), decode.h (a camera's crossing table), pass.h (one angle, sparse or
// dense), outfile.h (files replaced all at once), outset.h (a set of them, all or none),
// pts.h (the points and their files).
//
// Contract: without options the run reads from and writes to the current working
// directory, with the built-in rig (angles 0, 30, ..., 330). Progress lines go to standard
// output, the run's messages to the error stream. Failures of the input leave a pass
// without points and make the run end with status 1 after a summary; failures of an
// output file end the run at once with status 1 and leave the earlier files as they were.
// The lists, the PLY files and a stage's files are one set, put in place all or none
// (outset.h) with the journal names->journal, and the files of the earlier set in the
// lists' folder that this run does not write (runfiles.h: the lists and PLY files of any
// angle, the mesh files) are removed with it, and named; a replacement that a killed run
// left half done is finished or undone before the banner (from the files it left when its
// journal cannot be read whole), and said so; then the temporary and kept files that a run
// that is gone left of any file of the set, whatever this run's options and rig, are
// removed. During the run SIGINT and SIGTERM remove its temporary files
// (outCatchSignals), and the dispositions before it come back at its end; one that comes
// while the set is put in place puts the earlier files back and is named before it acts.
// The exit status is decided here and in lumistrip's main only.
// Limits: memory for the scan's points with --ply (36 bytes a point), else a fixed amount.
#ifndef RECONSTRUCT_DRIVER_H
#define RECONSTRUCT_DRIVER_H

#include <cstddef>

#include "scanner/cam.h"
#include "reconstruct/runfiles.h"
#include "reconstruct/edge.h"
#include "reconstruct/match.h"
#include "reconstruct/outfile.h"

struct PtsScan;

// The exit status of a run that completed, but in which a pass decoded nothing plausible
// (pass.h's rule): its lists are in place, yet they hold no trustworthy surface.
constexpr int DRV_STATUS_IMPLAUSIBLE = 3;

// Decoding threads: the default run reads on one and decodes on the other.
constexpr int DRV_MAX_THREADS = 2;

// A stage after the passes (lumistrip --mesh, which lives above this library): it gets
// the run's names and rig and the scan's kept points (pass i's are first[i] ..
// first[i + 1] - 1, colours before the gain) and, when it asks for them (single), the dense
// passes' points that only camera c + 1 saw in the same way, single[c] and singleFirst[c]
// (pass.h; else null, and in no list), opens, writes and closes its files into
// files[0 .. *opened - 1] (at most DRV_STAGE_FILES, outfile.h; put in place after the lists
// and the PLY files, or discarded with them). It gives 1 when the run goes on, with *failed
// set when it made no file and said why (the run's status is then 1); or 0 after naming a
// file that could not be written, its files discarded (the run then stops like a list that
// cannot be written). Only a stage prints about itself.
constexpr int DRV_STAGE_FILES = 2;
struct DrvStage {
  int (*run)(const RunNames *names, const CamRig *rig, const PtsScan *scan, const size_t *first,
             const PtsScan *const single[2], const size_t *const singleFirst[2], void *context,
             OutFile files[DRV_STAGE_FILES],
             int *opened, int *failed);
  void *context;
  int single;  // 1: the one-camera points too
};

// What a run is asked to do. drvDefaultOptions gives the run without options, which
// behaves exactly as lumistrip always has.
struct DrvOptions {
  const char *inputFolder;   // the photographs (DS_INPUT_FOLDER)
  const char *outputFolder;  // the point lists, created when missing (null: the working folder)
  CamRig rig;                // cameras, turntable and angles (camBuiltInRig)
  int dense;                 // 1: a point on every boundary sample (pass.h)
  int threads;               // decoding threads: 1, or 2 to decode the two cameras at once
  EdgeParams edge;           // the dense decoding's thresholds
  MatchParams match;         // the dense matching's thresholds
  int ply;                   // also write the PLY files, with colours (0)
  DrvStage stage;            // run after the passes on the kept points (run null: none)
};
DrvOptions drvDefaultOptions();

// The whole run; gives the exit status (0 after the closing line, DRV_STATUS_IMPLAUSIBLE
// after a summary in its place, else 1). The lists are
// put in place together at the end, and only when at least one pass read its photographs;
// a run that stops early, or in which every pass failed, leaves the earlier lists as they
// were. A failure to write standard output also ends with status 1; memory that runs out
// is a message and status 1, never an abort.
int drvRun(const DrvOptions *options);

// What a run does first, for a refusal that knows the folders (lumistrip's rig file) and
// for drvRun itself: a replacement that a killed run left in the output folder is finished
// or undone, and said so, and the temporary and kept files of runs that are gone are
// removed. A missing output folder is not made. Gives 1, or 0 after saying why the
// replacement could be neither finished nor undone.
int drvTidy(const DrvOptions *options);

// ---- PLY files (--ply) ----
// "pontos_%d.ply" per angle and "pontos.ply" beside the text lists, with the same points in
// the same order and frames (format: formats/ply.h). They are written after the last pass,
// when the scan's one colour gain is known, under temporary names like the lists, and put
// in place with them; a PLY file that cannot be created, written or closed stops the run
// like a list does, with the same messages. A run that is not asked for them reads no
// photograph twice and keeps no point.
//
// drvPlyWrite: opens, writes and closes the PLY files of a run whose points are in scan,
// pass i's being scan's points first[i] .. first[i + 1] - 1 (i = 0 .. rig->angleCount - 1):
// pass i's file into files[i], the combined file into files[rig->angleCount], left for
// outCommit. Gives 1, or 0 after naming the file that failed, or the memory (the files it
// opened are then discarded).
int drvPlyWrite(const RunNames *names, const CamRig *rig, const PtsScan *scan, const size_t *first,
                OutFile *files);

#endif
