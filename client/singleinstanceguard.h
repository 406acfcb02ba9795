#ifndef VELMOVPN_SINGLEINSTANCEGUARD_H
#define VELMOVPN_SINGLEINSTANCEGUARD_H

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// Lets one process at a time run. A shared-memory segment marks the running instance; a named
// semaphore serialises the checks of processes that start together.
class SingleInstanceGuard {
 public:
  explicit SingleInstanceGuard(const QString &key);
  ~SingleInstanceGuard();

  bool anotherInstanceRunning();
  bool claim();
  void release();

  // SHA-1 of the key's UTF-8 bytes followed by the suffix's, as 40 lowercase hex digits.
  static QString deriveKey(const QString &key, const QString &suffix);

 private:
  Q_DISABLE_COPY(SingleInstanceGuard)

  const QString keyText;
  const QString semaphoreKey;
  const QString memoryKey;
  QSharedMemory sharedMemory;
  QSystemSemaphore semaphore;
};

#endif
