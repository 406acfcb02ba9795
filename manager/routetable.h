#ifndef VELMOVPN_ROUTETABLE_H
#define VELMOVPN_ROUTETABLE_H

#include "filedownloader.h"

#include <QObject>
#include <QString>
#include <QStringList>

class CommandRunner;

// The system routes of the current connection: fetches the connection's route list, adds one
// route per entry when it arrives, and deletes the routes it added.
class RouteTable : public QObject {
  Q_OBJECT
 public:
  // A download whose server shows no progress for `downloadTimeoutMs` fails like a network
  // error.
  explicit RouteTable(CommandRunner *runner,
                      int downloadTimeoutMs = FileDownloader::DefaultTimeoutMs,
                      QObject *parent = nullptr);

  // The connection and route list that the next download fetches.
  void select(int connectionId, const QString &routeConfigName);
  int connectionId() const;
  QString routeConfigName() const;
  QStringList installedRoutes() const;
  FileDownloader *downloader();

  void downloadRoutes();
  void installRoutes(const QString &content);
  void deleteRoutes();

 private slots:
  void on_downloadCompleted(QString content);
  void on_downloadFailed(QString errorString);

 private:
  CommandRunner *runner;
  FileDownloader routeDownloader;
  int currentConnection = 0;
  QString configName;
  QStringList routes;
};

#endif
