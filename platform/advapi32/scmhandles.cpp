/*
 * Keeps the table of open handles. Each handle is the address of a heap copy of its ScmHandle
 * record, and the table is keyed by that address under one mutex, so only addresses still in the
 * table resolve. lookup copies the record out and close frees it, each only when the stored kind
 * matches the requested one.
 */
#include "scmhandles.h"

#include <QHash>
#include <QMutex>

namespace ScmHandles {

namespace {

QMutex mutex;
QHash<const void *, ScmHandle *> handles;

}  // namespace

void *open(const ScmHandle &handle)
{
  // The copy is allocated before the lock is taken; its address serves as both the key and the
  // handle given out.
  auto *record = new ScmHandle(handle);
  QMutexLocker locker(&mutex);
  handles.insert(record, record);
  return record;
}

bool lookup(const void *handle, ScmHandle::Kind kind, ScmHandle *out)
{
  QMutexLocker locker(&mutex);
  const ScmHandle *record = handles.value(handle);
  if (!record || record->kind != kind)
    return false;
  *out = *record;
  return true;
}

bool close(void *handle, ScmHandle::Kind kind)
{
  QMutexLocker locker(&mutex);
  ScmHandle *record = handles.value(handle);
  if (!record || record->kind != kind)
    return false;
  handles.remove(handle);
  // The entry is removed and the record freed under the same lock, so no concurrent lookup can
  // copy a freed record.
  delete record;
  return true;
}

}  // namespace ScmHandles
