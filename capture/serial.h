// serial: a turntable's controller on a serial line (termios): a command sent, a reply
// line awaited.
//
// Functions:
//   serialParseBaud   "115200" -> the line's speed
//   serialOpen, serialClose
//   serialSend        bytes out, all of them, within a time limit
//   serialAwait       lines in until the expected one, another one, or the time limit
//
// Contract: the device path is opened as given (O_NOCTTY, never followed by anything of
// ours), switched to raw 8N1 at the given speed without flow control, and its stale
// input dropped. Lines end at "\n"; a "\r" before it is dropped and empty lines are
// ignored, so CR LF and LF controllers both work. Every wait is bounded and gives up when
// *stop turns non-zero.
#ifndef CAPTURE_SERIAL_H
#define CAPTURE_SERIAL_H

#include <atomic>
#include <string>

#include "base/status.h"

constexpr int SERIAL_DEFAULT_BAUD = 115200;
constexpr size_t SERIAL_MAX_LINE = 4096;  // a longer line is no reply

struct SerialPort {
  int fd = -1;
  std::string path;
  std::string pending;  // bytes read past the last whole line
};

Status serialParseBaud(const char *text, int *baud);
Status serialOpen(const char *path, int baud, SerialPort *port);
void serialClose(SerialPort *port);  // a closed port is ignored
Status serialSend(SerialPort *port, const std::string &bytes, double timeoutS, const std::atomic<int> *stop);
// serialAwait: reads lines until one equals reply (then ok), or fails naming the line
// that came instead, the silence (nothing within timeoutS), or the device's error.
Status serialAwait(SerialPort *port, const std::string &reply, double timeoutS, const std::atomic<int> *stop);

#endif
