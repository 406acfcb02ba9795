/*
 * Marks the running instance with a small shared-memory segment and wraps each attach, create and
 * detach in a named semaphore of count one. The constructor first attaches and drops a throwaway
 * handle, so that a segment left by a crashed owner goes away. claim then checks for another
 * instance and creates the segment, which stays attached until release or destruction.
 */
#include "singleinstanceguard.h"

#include <QCryptographicHash>

namespace {

// Only the segment's existence counts; its contents are never touched.
constexpr int SegmentSize = 8;

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &key)
    : keyText(key),
      semaphoreKey(deriveKey(key, QStringLiteral("_memLockKey"))),
      memoryKey(deriveKey(key, QStringLiteral("_sharedmemKey"))),
      sharedMemory(memoryKey),
      semaphore(semaphoreKey, 1, QSystemSemaphore::Open)
{
  // Where a segment outlives a crashed owner (System V), the last user's detach removes it.
  semaphore.acquire();
  {
    QSharedMemory stale(memoryKey);
    stale.attach();
  }
  semaphore.release();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
  release();
}

QString SingleInstanceGuard::deriveKey(const QString &key, const QString &suffix)
{
  const QByteArray data = key.toUtf8() + suffix.toUtf8();
  // Any key yields 40 hex digits, so the derived names keep one length and character set whatever
  // the key holds.
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

bool SingleInstanceGuard::anotherInstanceRunning()
{
  // A guard that already holds the segment is the running instance itself, not another one.
  if (sharedMemory.isAttached())
    return false;
  semaphore.acquire();
  const bool running = sharedMemory.attach();
  if (running)
    sharedMemory.detach();
  semaphore.release();
  return running;
}

bool SingleInstanceGuard::claim()
{
  if (anotherInstanceRunning())
    return false;
  semaphore.acquire();
  const bool created = sharedMemory.create(SegmentSize);
  semaphore.release();
  // Check and create run under separate acquisitions, so a segment made by another process in
  // between makes create fail here.
  if (!created) {
    release();
    return false;
  }
  return true;
}

void SingleInstanceGuard::release()
{
  semaphore.acquire();
  if (sharedMemory.isAttached())
    sharedMemory.detach();
  semaphore.release();
}
