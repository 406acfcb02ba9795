#include "statestore.h"

#include "clientstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

StateStore::StateStore(const QString &dir) : dir(dir) {}

StateStore::~StateStore() = default;

QString StateStore::defaultDir()
{
  const QString fromEnv = qEnvironmentVariable("VELMOVPN_VPNCLIENT_DIR");
  if (!fromEnv.isEmpty())
    return fromEnv;
    // Without a QCoreApplication there is no applicationDirPath(): ask the system for the binary.
#ifdef Q_OS_WIN
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
#else
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
#endif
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
  return lockFile.acquire(dir + QStringLiteral("/vpnclient.lock"), exclusive, error);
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
#ifndef Q_OS_WIN
  // On Windows the state directory's access list, inherited by the file, decides instead.
  ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
#endif
  file.write(state.toJson());
  if (!file.commit()) {
    *error = QStringLiteral("cannot write %1: %2").arg(statePath(), file.errorString());
    return false;
  }
  return true;
}
