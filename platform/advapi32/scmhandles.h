#ifndef VELMOVPN_SCMHANDLES_H
#define VELMOVPN_SCMHANDLES_H

#include "advapi32.h"

#include <QString>

// Handles given out by the stand-in: the object they stand for and the access granted on it.
// Only handles that are open resolve, so a closed or forged handle fails with
// ERROR_INVALID_HANDLE instead of being dereferenced.
struct ScmHandle {
  enum Kind { Manager, Service, EventSource };
  Kind kind = Manager;
  DWORD access = 0;
  QString name;
};

namespace ScmHandles {

void *open(const ScmHandle &handle);
bool lookup(const void *handle, ScmHandle::Kind kind, ScmHandle *out);
bool close(void *handle, ScmHandle::Kind kind);

}  // namespace ScmHandles

#endif
