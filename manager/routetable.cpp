#include "routetable.h"

#include "commandrunner.h"
#include "consolelog.h"
#include "filledcommand.h"
#include "routedocument.h"
#include "routeservers.h"

#include <QUrl>

namespace {

// The route-configuration servers' Basic-auth account, the same for every route list.
const QString RouteUser = QStringLiteral("kqqmhni");
const QString RoutePassword = QStringLiteral("strdafj");

}  // namespace

RouteTable::RouteTable(CommandRunner *runner, int downloadTimeoutMs, QObject *parent)
    : QObject(parent), runner(runner)
{
  routeDownloader.setTimeoutMs(downloadTimeoutMs);
  connect(&routeDownloader, &FileDownloader::downloadCompleted, this,
          &RouteTable::on_downloadCompleted);
  connect(&routeDownloader, &FileDownloader::downloadFailed, this, &RouteTable::on_downloadFailed);
}

void RouteTable::select(int connectionId, const QString &routeConfigName)
{
  currentConnection = connectionId;
  configName = routeConfigName;
}

int RouteTable::connectionId() const
{
  return currentConnection;
}

QString RouteTable::routeConfigName() const
{
  return configName;
}

QStringList RouteTable::installedRoutes() const
{
  return routes;
}

FileDownloader *RouteTable::downloader()
{
  return &routeDownloader;
}

void RouteTable::downloadRoutes()
{
  writeLog(QStringLiteral("== downloadRoutes =="));
  const QUrl url = RouteServers::url(currentConnection, configName);
  routeDownloader.setCredentials(RouteUser, RoutePassword);
  routeDownloader.get(url);
}

void RouteTable::on_downloadCompleted(QString content)
{
  writeLog(QStringLiteral("== downloadRoutes OK =="));
  installRoutes(content);
}

void RouteTable::on_downloadFailed(QString errorString)
{
  writeLog(QStringLiteral("== downloadRoutes FAILED =="));
  writeLog(errorString);
}

void RouteTable::installRoutes(const QString &content)
{
  routes.clear();
  const RouteDocument document = RouteDocument::parse(content);
  if (!document.valid)
    return;
  for (const RouteEntry &entry : document.routes) {
    if (!entry.accepted) {
      writeLog(entry.reason);
      continue;
    }
    const FilledCommand command =
        runner->filled(CommandRunner::RouteAdd, {entry.destination, document.gateway});
    routes.append(entry.destination);
    writeLog(command.toString());
    writeLog(runner->runCmd(command));
  }
}

void RouteTable::deleteRoutes()
{
  for (const QString &destination : routes) {
    const FilledCommand command = runner->filled(CommandRunner::RouteDelete, {destination});
    writeLog(command.toString());
    writeLog(runner->runCmd(command));
  }
}
