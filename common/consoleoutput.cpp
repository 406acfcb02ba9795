#include "consoleoutput.h"

#include <QTextCodec>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
// A program without standard handles (a service, a process started detached) gets -1 or -2
// here, which are also this process's and this thread's pseudo handles: never written to.
HANDLE handleOf(FILE *stream)
{
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle == -1 || handle == -2 ? nullptr : reinterpret_cast<HANDLE>(handle);
}

// Only a console answers GetConsoleMode; a file, a pipe or a missing handle does not.
bool isConsole(FILE *stream)
{
  DWORD mode = 0;
  return GetConsoleMode(handleOf(stream), &mode) != 0;
}

// In pieces: a console refuses a whole write larger than the heap it shares with its clients
// (64 KiB on older systems), and a log line may carry a request of up to 1 MiB. A piece never
// ends between the two halves of a surrogate pair.
bool writeConsole(FILE *stream, const QString &text)
{
  const DWORD MaxPiece = 8192;
  const wchar_t *data = reinterpret_cast<const wchar_t *>(text.utf16());
  DWORD left = DWORD(text.size());
  while (left > 0) {
    DWORD piece = qMin(left, MaxPiece);
    if (piece < left && QChar::isHighSurrogate(data[piece - 1]))
      --piece;
    DWORD written = 0;
    if (!WriteConsoleW(handleOf(stream), data, piece, &written, nullptr) || written == 0)
      return false;
    data += written;
    left -= written;
  }
  return true;
}

// Straight to the handle: the C runtime's text mode would add a second carriage return to
// the line ends the device has already made.
bool writeBytes(FILE *stream, const char *data, qint64 size)
{
  std::fflush(stream);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = DWORD(qMin<qint64>(size, 1 << 30));
    if (!WriteFile(handleOf(stream), data, chunk, &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}
#else
// A terminal here takes UTF-8 like a pipe does.
bool isConsole(FILE *)
{
  return false;
}

bool writeBytes(FILE *stream, const char *data, qint64 size)
{
  const bool whole = std::fwrite(data, 1, size_t(size), stream) == size_t(size);
  return std::fflush(stream) == 0 && whole;
}
#endif

}  // namespace

ConsoleOutput::ConsoleOutput(FILE *stream, QObject *parent) : QIODevice(parent), stream(stream)
{
  if (isConsole(stream))
    consoleText.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
  open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Text);
}

ConsoleOutput::~ConsoleOutput() = default;

void ConsoleOutput::print(FILE *stream, const QString &text)
{
  ConsoleOutput output(stream);
  output.write(text.toUtf8());
}

bool ConsoleOutput::isSequential() const
{
  return true;
}

qint64 ConsoleOutput::readData(char *, qint64)
{
  return -1;
}

qint64 ConsoleOutput::writeData(const char *data, qint64 size)
{
#ifdef Q_OS_WIN
  if (consoleText)
    return writeConsole(stream, consoleText->toUnicode(data, int(size))) ? size : -1;
#endif
  return writeBytes(stream, data, size) ? size : -1;
}
