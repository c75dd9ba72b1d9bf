/*
 * Talks to a serial device through a non-blocking descriptor, with poll supplying the waits. A
 * port is opened and set up first, then commands go out with serialSend and the answer is read
 * with serialAwait. Both loops measure a deadline on a monotonic clock and sleep in short slices,
 * so that the stop flag is noticed soon. Input that arrives after a matched line stays in the
 * port's pending buffer for the next await.
 */
#include "capture/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/quote.h"

namespace {

const struct {
  int baud;
  speed_t speed;
} SPEEDS[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
              {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
              {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Monotonic, so that setting the system's clock neither stretches nor cuts a timeout.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

const int POLL_SLICE_MS = 50;  // how often a wait looks at *stop

}  // namespace

Status serialParseBaud(const char *text, int *baud) {
  for (const auto &s : SPEEDS) {
    // Compares the text itself, so "09600" or "9600 " is refused although its number is in the
    // table.
    if (std::to_string(s.baud) == text) {
      *baud = s.baud;
      return statusOk();
    }
  }
  return statusFail("serial speed \"%s\" is not one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
                    "230400, 460800, 921600",
                    Quoted(text).c_str());
}

Status serialOpen(const char *path, int baud, SerialPort *port) {
  // B0 is not in the table, so it can mean that no speed matched.
  speed_t speed = B0;
  for (const auto &s : SPEEDS)
    if (s.baud == baud) speed = s.speed;
  if (speed == B0) return statusFail("serial speed %d is not supported", baud);
  // O_NONBLOCK keeps open from waiting for a carrier and makes read and write return EAGAIN
  // instead of blocking, which the time limits depend on.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return statusFail("cannot open the serial device \"%s\": %s", Quoted(path).c_str(), std::strerror(errno));
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    // Saved first, because close may change errno before the message is built.
    const int err = errno;
    close(fd);
    return statusFail("\"%s\" is not a serial device: %s", Quoted(path).c_str(), std::strerror(err));
  }
  cfmakeraw(&t);
  // CLOCAL ignores the modem's control lines and CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    const int err = errno;
    close(fd);
    return statusFail("cannot set up the serial device \"%s\": %s", Quoted(path).c_str(), std::strerror(err));
  }
  // Drops input that came before the set-up, so that an old line is not taken for the first reply.
  // The port is filled in only from here on, after every step has succeeded.
  tcflush(fd, TCIFLUSH);
  port->fd = fd;
  port->path = path;
  port->pending.clear();
  return statusOk();
}

void serialClose(SerialPort *port) {
  if (port->fd >= 0) close(port->fd);
  // Makes a second close do nothing.
  port->fd = -1;
}

Status serialSend(SerialPort *port, const std::string &bytes, double timeoutS, const std::atomic<int> *stop) {
  const double deadline = now() + timeoutS;
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (stop && stop->load()) return statusFail("interrupted while writing to \"%s\"", Quoted(port->path.c_str()).c_str());
    if (now() >= deadline)
      return statusFail("the serial device \"%s\" took no command within %g s", Quoted(port->path.c_str()).c_str(),
                        timeoutS);
    // The kernel may take only part of the bytes; the next pass goes on from sent.
    const ssize_t n = write(port->fd, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += (size_t)n;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return statusFail("cannot write to \"%s\": %s", Quoted(port->path.c_str()).c_str(), std::strerror(errno));
    } else {
      // The output queue is full or a signal came in. The result of poll is not needed, since the
      // loop tries the write again and checks the stop flag and deadline first.
      pollfd p = {port->fd, POLLOUT, 0};
      poll(&p, 1, POLL_SLICE_MS);
    }
  }
  return statusOk();
}

Status serialAwait(SerialPort *port, const std::string &reply, double timeoutS, const std::atomic<int> *stop) {
  const double deadline = now() + timeoutS;
  const std::string device = Quoted(port->path.c_str()).c_str();
  for (;;) {
    // Whole lines first.
    size_t end;
    // Runs before the deadline check, so a reply already received counts even if time has run out.
    // With "\r\nOK\r\nX" pending and "OK" expected, the empty line is skipped, "OK" matches and
    // "X" stays for the next call.
    while ((end = port->pending.find('\n')) != std::string::npos) {
      std::string line = port->pending.substr(0, end);
      port->pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line == reply) return statusOk();
      return statusFail("the turntable on \"%s\" answered \"%s\" instead of \"%s\"", device.c_str(),
                        Quoted(line.c_str()).c_str(), Quoted(reply.c_str()).c_str());
    }
    // All whole lines are gone by now, so what is pending is a single unfinished line.
    if (port->pending.size() > SERIAL_MAX_LINE)
      return statusFail("the turntable on \"%s\" sent %zu bytes without a line end", device.c_str(),
                        port->pending.size());
    if (stop && stop->load()) return statusFail("interrupted while waiting for the turntable on \"%s\"", device.c_str());
    const double left = deadline - now();
    if (left <= 0)
      return statusFail("the turntable on \"%s\" did not answer \"%s\" within %g s%s%s%s", device.c_str(),
                        Quoted(reply.c_str()).c_str(), timeoutS, port->pending.empty() ? "" : " (it sent \"",
                        port->pending.empty() ? "" : Quoted(port->pending.c_str()).c_str(),
                        port->pending.empty() ? "" : "\" without a line end)");
    pollfd p = {port->fd, POLLIN, 0};
    // The added millisecond makes up for rounding down: 0.0004 s left gives 1 ms, not a zero wait
    // that would spin.
    const int wait = left * 1000 < POLL_SLICE_MS ? (int)(left * 1000) + 1 : POLL_SLICE_MS;
    const int r = poll(&p, 1, wait);
    if (r < 0 && errno != EINTR)
      return statusFail("cannot wait on \"%s\": %s", device.c_str(), std::strerror(errno));
    // POLLHUP is left out on purpose of the test, so that read can still fetch the last bytes
    // before it reports the end.
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
      return statusFail("the serial device \"%s\" failed while waiting for the turntable", device.c_str());
    if (r > 0) {
      char buf[256];
      const ssize_t n = read(port->fd, buf, sizeof buf);
      if (n > 0) {
        port->pending.append(buf, (size_t)n);
      } else if (n == 0 || (n < 0 && errno == EIO)) {
        // A pseudo-terminal whose other side closed, a USB adapter pulled out.
        return statusFail("the serial device \"%s\" was closed while waiting for the turntable", device.c_str());
      } else if (errno != EAGAIN && errno != EINTR) {
        return statusFail("cannot read from \"%s\": %s", device.c_str(), std::strerror(errno));
      }
    }
  }
}
