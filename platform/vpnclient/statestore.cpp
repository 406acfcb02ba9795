#include "statestore.h"

#include "clientstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

StateStore::StateStore(const QString &dir) : dir(dir) {}

StateStore::~StateStore()
{
  if (lockFd >= 0)
    ::close(lockFd);
}

QString StateStore::defaultDir()
{
  const QString fromEnv = qEnvironmentVariable("VELMOVPN_VPNCLIENT_DIR");
  if (!fromEnv.isEmpty())
    return fromEnv;
  // Without a QCoreApplication there is no applicationDirPath(); Linux names the binary here.
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QString StateStore::statePath() const
{
  return dir + QStringLiteral("/vpnclient.json");
}

bool StateStore::lock(bool exclusive, QString *error)
{
  if (!QDir().mkpath(dir)) {
    *error = QStringLiteral("cannot create the state directory %1").arg(dir);
    return false;
  }
  // The lock lives in its own file: the state file is replaced on every save, and a lock on a
  // replaced inode would no longer exclude anyone.
  const QByteArray lockPath = QFile::encodeName(dir + QStringLiteral("/vpnclient.lock"));
  lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    *error = QStringLiteral("cannot open the lock file %1: %2")
                 .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  int rc;
  do {
    rc = ::flock(lockFd, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = QStringLiteral("cannot lock %1: %2")
                 .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

bool StateStore::load(ClientState *state, QString *error) const
{
  QFile file(statePath());
  if (!file.exists()) {
    *state = ClientState();
    return true;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(statePath(), file.errorString());
    return false;
  }
  QString why;
  if (!state->fromJson(file.readAll(), &why)) {
    *error = QStringLiteral("the state file %1 is corrupt: %2").arg(statePath(), why);
    return false;
  }
  return true;
}

bool StateStore::save(const ClientState &state, QString *error) const
{
  QSaveFile file(statePath());
  if (!file.open(QIODevice::WriteOnly)) {
    *error = QStringLiteral("cannot write %1: %2").arg(statePath(), file.errorString());
    return false;
  }
  ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
  file.write(state.toJson());
  if (!file.commit()) {
    *error = QStringLiteral("cannot write %1: %2").arg(statePath(), file.errorString());
    return false;
  }
  return true;
}
