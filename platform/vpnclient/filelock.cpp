/*
 * Opens, or creates, the lock file and takes a whole-file lock that waits until granted, using
 * LockFileEx on Windows and flock elsewhere. The lock lasts as long as the open handle, so it is
 * held until the destructor closes it.
 */
#include "filelock.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

FileLock::FileLock() = default;

#ifdef Q_OS_WIN

FileLock::~FileLock()
{
  if (handle)
    CloseHandle(handle);
}

bool FileLock::acquire(const QString &path, bool exclusive, QString *error)
{
  // Sharing every access lets other callers open the file too; exclusion comes from LockFileEx.
  handle =
      CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Reset to null so that the destructor does not close INVALID_HANDLE_VALUE.
    handle = nullptr;
    *error = QStringLiteral("cannot open the lock file %1: %2")
                 .arg(path, qt_error_string(int(GetLastError())));
    return false;
  }
  OVERLAPPED whole = {};
  // Offset 0 with MAXDWORD in both length halves covers the whole file. Without
  // LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock. On failure the handle stays open, and
  // the destructor closes it.
  if (!LockFileEx(handle, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole)) {
    *error = QStringLiteral("cannot lock %1: %2").arg(path, qt_error_string(int(GetLastError())));
    return false;
  }
  return true;
}

#else

FileLock::~FileLock()
{
  if (fd >= 0)
    ::close(fd);
}

bool FileLock::acquire(const QString &path, bool exclusive, QString *error)
{
  const QByteArray name = QFile::encodeName(path);
  // O_CLOEXEC closes the descriptor in any program this process executes, so such a program never
  // shares the lock. Mode 0600 applies only when the file is created.
  fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = QStringLiteral("cannot open the lock file %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  int rc;
  // A signal can interrupt the waiting flock; the call is then simply repeated.
  do {
    rc = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = QStringLiteral("cannot lock %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

#endif
