/*
 * Reads and writes the record of installed routes as a JSON object whose keys "1" and "2" map to
 * arrays of destination strings. load() keeps only strings shaped like an IPv4 prefix, so nothing
 * else in the file reaches a delete. save() writes through QSaveFile with owner-only permissions,
 * and removes the file instead when no connection has a route.
 */
#include "routerecord.h"

#include "consolelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Only what could have been installed is ever handed to `route delete`.
bool isDestination(const QString &text)
{
  static const QRegularExpression shape(
      QStringLiteral("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}/[0-9]{1,2}$"));
  return shape.match(text).hasMatch();
}

}  // namespace

RouteRecord::RouteRecord(const QString &path) : filePath(path) {}

QString RouteRecord::defaultDataDir()
{
  // An empty variable counts as unset.
  const QString fromEnv = qEnvironmentVariable("VELMOVPN_DATA_DIR");
  if (!fromEnv.isEmpty())
    return fromEnv;
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString RouteRecord::defaultPath()
{
  return QDir(defaultDataDir()).filePath(QStringLiteral("installed-routes.json"));
}

QString RouteRecord::path() const
{
  return filePath;
}

QMap<int, QStringList> RouteRecord::load() const
{
  QMap<int, QStringList> routes;
  QFile file(filePath);
  if (!file.exists())
    return routes;
  if (!file.open(QIODevice::ReadOnly)) {
    writeLog(QStringLiteral("ERROR :: Cannot read the route record %1: %2.")
                 .arg(filePath, file.errorString()));
    return routes;
  }
  // Text that is not a JSON object yields an empty object, so the map comes back empty without a
  // log line.
  const QJsonObject top = QJsonDocument::fromJson(file.readAll()).object();
  // Only connections 1 and 2 are read; other keys are ignored.
  for (int id = 1; id <= 2; ++id) {
    for (const QJsonValue &value : top.value(QString::number(id)).toArray()) {
      if (isDestination(value.toString()))
        routes[id].append(value.toString());
    }
  }
  return routes;
}

bool RouteRecord::save(const QMap<int, QStringList> &routes) const
{
  QJsonObject top;
  for (auto it = routes.begin(); it != routes.end(); ++it) {
    if (!it.value().isEmpty())
      top.insert(QString::number(it.key()), QJsonArray::fromStringList(it.value()));
  }
  // True when there is no file left; false only when an existing file cannot be removed.
  if (top.isEmpty())
    return !QFile::exists(filePath) || QFile::remove(filePath);
  const QString dir = QFileInfo(filePath).absolutePath();
  QDir().mkpath(dir);
  // Owner read, write and execute, so the owner can still enter the folder.
  QFile::setPermissions(dir, OwnerOnly | QFileDevice::ExeOwner);
  QSaveFile file(filePath);
  // Permissions are set before any content is written, and commit() replaces the old file only
  // when every step succeeded.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(OwnerOnly) ||
      file.write(QJsonDocument(top).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
    writeLog(QStringLiteral("ERROR :: Cannot write the route record %1: %2.")
                 .arg(filePath, file.errorString()));
    return false;
  }
  return true;
}
