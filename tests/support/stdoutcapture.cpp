/*
 * Points descriptor 1 at a temporary file and keeps a duplicate of the old one in savedStdout;
 * text() and count() reread the file by name, and the destructor restores the descriptor and
 * writes the non-log lines out again.
 */
#include "stdoutcapture.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

StdoutCapture::StdoutCapture()
{
  if (!file.open())
    return;
  // Flushed first so that output already buffered still reaches the real standard output.
  std::fflush(stdout);
  savedStdout = ::dup(STDOUT_FILENO);
  if (savedStdout >= 0 && ::dup2(file.handle(), STDOUT_FILENO) < 0) {
    ::close(savedStdout);
    savedStdout = -1;
  }
}

StdoutCapture::~StdoutCapture()
{
  if (savedStdout < 0)
    return;
  // Read before restoring, while the flush inside text() still lands in the file.
  const QStringList lines = text().split(QLatin1Char('\n'));
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  // A failure reported meanwhile went into the file too; it is shown after all.
  static const QRegularExpression logLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:"));
  for (const QString &line : lines) {
    // Empty lines and lines starting with four digits, dash, two digits, dash, two digits, a
    // space, two digits and a colon are dropped as log lines.
    if (!line.isEmpty() && !logLine.match(line).hasMatch())
      std::fprintf(stdout, "%s\n", qPrintable(line));
  }
  std::fflush(stdout);
}

bool StdoutCapture::isActive() const
{
  return savedStdout >= 0;
}

QString StdoutCapture::text()
{
  std::fflush(stdout);
  QFile written(file.fileName());
  return written.open(QIODevice::ReadOnly) ? QString::fromUtf8(written.readAll()) : QString();
}

int StdoutCapture::count(const QString &part)
{
  return text().count(part);
}
