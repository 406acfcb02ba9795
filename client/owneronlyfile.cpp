#include "owneronlyfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace OwnerOnlyFile {

void restrict(const QString &path)
{
#ifdef Q_OS_UNIX
  // Created 0600 before the first write, so that no other user ever sees a line of it.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#else
  Q_UNUSED(path);
#endif
}

}  // namespace OwnerOnlyFile
