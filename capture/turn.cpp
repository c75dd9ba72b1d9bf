/*
 * Turns an object to given angles by one of four means: a simulation that does nothing, a person
 * who is asked, a serial device or a shell-style command. Text from the user goes through
 * turnParse into a TurnSpec, turnOpen checks it together with the setup and makes a Turntable,
 * turnTo is then called per angle, and turnClose frees it. The table remembers its last angle, so
 * that a command can be given a relative step as well as an absolute angle.
 */
#include "capture/turn.h"

#include <cstring>
#include <new>

#include "capture/command.h"
#include "capture/serial.h"
#include "formats/quote.h"

// The doubled backslash leaves a backslash and an n in the string, as a user would type them;
// turnUnescape makes the newline byte.
const char *const TURN_DEFAULT_COMMAND = "G{angle}\\n";
const char *const TURN_DEFAULT_REPLY = "OK";

struct Turntable {
  TurnSpec spec;
  TurnSetup setup;
  std::string command;  // serial: the bytes' pattern, escapes undone
  SerialPort port;
  int position = 0;     // the last angle asked for
};

Status turnParse(const char *text, TurnSpec *spec) {
  TurnSpec s;
  const std::string t = text;
  if (t == "sim") {
    s.kind = TURN_SIM;
  } else if (t == "manual") {
    s.kind = TURN_MANUAL;
  } else if (t.compare(0, 4, "cmd:") == 0 && t.size() > 4) {
    s.kind = TURN_CMD;
    s.target = t.substr(4);
  } else if (t.compare(0, 7, "serial:") == 0 && t.size() > 7) {
    s.kind = TURN_SERIAL;
    s.target = t.substr(7);
    s.baud = SERIAL_DEFAULT_BAUD;
    // A speed after the device's last ':' (device names may hold ':' themselves).
    const size_t colon = s.target.rfind(':');
    // Only digits after the last ':' count as a speed. "serial:/dev/ttyS0:9600" splits into device
    // and 9600, while "serial:/dev/ttyS0" keeps the default speed.
    if (colon != std::string::npos && colon + 1 < s.target.size() &&
        s.target.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      Status b = serialParseBaud(s.target.c_str() + colon + 1, &s.baud);
      if (!b.ok) return statusWhy(b, std::string("turntable \"") + Quoted(text).c_str() + "\": ");
      s.target.erase(colon);
    }
    // Reached by "serial::9600", whose target is empty once the speed is cut off.
    if (s.target.empty()) return statusFail("turntable \"%s\": no serial device", Quoted(text).c_str());
  } else {
    return statusFail("turntable \"%s\" is not sim, manual, serial:DEVICE:BAUD or cmd:COMMAND", Quoted(text).c_str());
  }
  *spec = s;
  return statusOk();
}

Status turnUnescape(const std::string &typed, std::string *bytes) {
  std::string out;
  for (size_t i = 0; i < typed.size(); i++) {
    if (typed[i] != '\\') {
      out += typed[i];
      continue;
    }
    const char next = i + 1 < typed.size() ? typed[i + 1] : 0;
    const char *from = "nrt\\", *to = "\n\r\t\\";
    // strchr would also find the terminating zero, so a backslash at the very end is kept out here
    // and refused below.
    const char *at = next ? std::strchr(from, next) : nullptr;
    if (!at)
      return statusFail("\"%s\": a backslash must be followed by n, r, t or another backslash",
                        Quoted(typed.c_str()).c_str());
    out += to[at - from];
    i++;
  }
  *bytes = out;
  return statusOk();
}

Status turnOpen(const TurnSpec &spec, const TurnSetup &setup, Turntable **table) {
  *table = nullptr;
  Turntable *t = new (std::nothrow) Turntable;
  if (!t) return statusFail("not enough memory for the turntable");
  t->spec = spec;
  t->setup = setup;
  Status s = statusOk();
  if (spec.kind == TURN_SERIAL) {
    s = turnUnescape(setup.command, &t->command);
    // The fields must expand before anything is sent: a typo is a setup error.
    std::string probe;
    if (s.ok) s = commandExpand(t->command, CommandFields(), &probe);
    if (s.ok) s = serialOpen(spec.target.c_str(), spec.baud, &t->port);
  } else if (spec.kind == TURN_CMD) {
    // A trial expansion with default fields; the command itself is not run until turnTo.
    std::string probe;
    s = commandExpand(spec.target, CommandFields(), &probe);
  } else if (spec.kind == TURN_MANUAL && !setup.ask) {
    s = statusFail("a manual turntable needs someone to ask");
  }
  if (!s.ok) {
    turnClose(t);
    return statusWhy(s, "turntable: ");
  }
  *table = t;
  return statusOk();
}

void turnClose(Turntable *table) {
  if (!table) return;
  serialClose(&table->port);
  delete table;
}

Status turnTo(Turntable *t, int angle) {
  CommandFields fields;
  fields.angle = angle;
  // Signed: from 30 to 20 the step is -10.
  fields.step = angle - t->position;
  Status s = statusOk();
  std::string line, output;
  switch (t->spec.kind) {
    case TURN_SIM:
      break;
    case TURN_MANUAL:
      s = t->setup.ask(angle);
      break;
    case TURN_SERIAL:
      s = commandExpand(t->command, fields, &line);
      if (s.ok) s = serialSend(&t->port, line, t->setup.timeoutS, t->setup.stop);
      if (s.ok) s = serialAwait(&t->port, t->setup.reply, t->setup.timeoutS, t->setup.stop);
      break;
    case TURN_CMD:
      s = commandExpand(t->spec.target, fields, &line);
      if (s.ok) s = commandRun(line, t->setup.timeoutS, t->setup.stop, "the turntable's command", &output);
      // An empty reply skips this check. Otherwise one whole line must equal it, less a trailing
      // '\r': "OK\r\n" matches "OK", "NOT OK" does not.
      if (s.ok && !t->setup.reply.empty()) {
        s = statusFail("the turntable's command did not print \"%s\"", Quoted(t->setup.reply.c_str()).c_str());
        size_t at = 0;
        while (at <= output.size()) {
          size_t end = output.find('\n', at);
          if (end == std::string::npos) end = output.size();
          std::string l = output.substr(at, end - at);
          if (!l.empty() && l.back() == '\r') l.pop_back();
          if (l == t->setup.reply) s = statusOk();
          at = end + 1;
        }
      }
      break;
  }
  if (!s.ok) return statusWhy(s, "turning to " + std::to_string(angle) + " degrees: ");
  // Set only after success, so a retry after a failed turn computes the same step again.
  t->position = angle;
  return statusOk();
}
