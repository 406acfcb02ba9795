#ifndef VELMOVPN_FILELOCK_H
#define VELMOVPN_FILELOCK_H

#include <QString>

// A shared or exclusive advisory lock on a file of its own, held until destruction. The system
// drops it when the process dies, so a crashed vpncmd never leaves the state locked.
class FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  // Blocks until the lock is granted; creates the file (owner-only) when missing.
  bool acquire(const QString &path, bool exclusive, QString *error);

 private:
#ifdef Q_OS_WIN
  void *handle = nullptr;
#else
  int fd = -1;
#endif
};

#endif
