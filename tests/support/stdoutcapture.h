#ifndef VELMOVPN_STDOUTCAPTURE_H
#define VELMOVPN_STDOUTCAPTURE_H

#include <QString>
#include <QTemporaryFile>

// Sends this process's standard output into a file while it lives, so that a test can read the
// log lines that the manager's parts write there when the test runs them in its own process.
// What is not a log line (QtTest's own messages) is written out again when the capture ends.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();

  StdoutCapture(const StdoutCapture &) = delete;
  StdoutCapture &operator=(const StdoutCapture &) = delete;

  bool isActive() const;
  // Everything written so far.
  QString text();
  int count(const QString &part);

 private:
  QTemporaryFile file;
  int savedStdout = -1;
};

#endif
