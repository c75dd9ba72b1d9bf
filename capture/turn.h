// turn: the turntable, told to stand at each angle of the scan: a serial controller, a
// command of the user's, a person (manual), or the simulation.
//
// Functions:
//   turnParse     --turntable's text -> TurnSpec
//   turnUnescape  "G{angle}\n" as typed -> the bytes sent ("\n", "\r", "\t", "\\")
//   turnOpen, turnClose
//   turnTo        the table to an angle, waiting until it is there
//
// Contract: angles are the rig's, in whole degrees; {angle} is the angle asked for and
// {step} the turn from the last angle asked for (the table is taken to stand at 0 when the
// scan starts). serial: the command (--turn-command) is sent and the reply line
// (--turn-reply) awaited; cmd: the command must end with status 0 within the time limit
// and, when a reply is given, print that line; manual: the caller's ask (a prompt that
// waits for Enter); sim: nothing to wait for (the sim cameras turn the scene).
#ifndef CAPTURE_TURN_H
#define CAPTURE_TURN_H

#include <atomic>
#include <functional>
#include <string>

#include "base/status.h"

enum TurnKind { TURN_SIM, TURN_MANUAL, TURN_SERIAL, TURN_CMD };

extern const char *const TURN_DEFAULT_COMMAND;  // "G{angle}\n"
extern const char *const TURN_DEFAULT_REPLY;    // "OK"
constexpr double TURN_DEFAULT_TIMEOUT_S = 60;   // half a turn of a slow table

struct TurnSpec {
  TurnKind kind = TURN_SIM;
  std::string target;  // the device (serial) or the command (cmd)
  int baud = 0;
};

struct TurnSetup {
  std::string command = TURN_DEFAULT_COMMAND;  // serial: as typed, escapes undone by turnOpen
  std::string reply = TURN_DEFAULT_REPLY;      // empty: a cmd turntable's status alone counts
  double timeoutS = TURN_DEFAULT_TIMEOUT_S;
  std::function<Status(int angle)> ask;  // manual: asks the person and waits
  const std::atomic<int> *stop = nullptr;
};

struct Turntable;

// turnParse: "sim", "manual", "serial:DEVICE[:BAUD]" (BAUD default SERIAL_DEFAULT_BAUD),
// "cmd:COMMAND". Fails naming the text.
Status turnParse(const char *text, TurnSpec *spec);
Status turnUnescape(const std::string &typed, std::string *bytes);
Status turnOpen(const TurnSpec &spec, const TurnSetup &setup, Turntable **table);
void turnClose(Turntable *table);  // null is ignored
Status turnTo(Turntable *table, int angle);

#endif
