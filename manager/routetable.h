#ifndef VELMOVPN_ROUTETABLE_H
#define VELMOVPN_ROUTETABLE_H

#include "filedownloader.h"
#include "routerecord.h"
#include "routequeue.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class CommandRunner;
struct RouteDocument;

// The system routes of the two connections. Each connect fetches that connection's route list
// and adds its routes through the route queue; the routes belong to the connection that added
// them, and its disconnect deletes exactly those, once. A later connect or a disconnect makes
// a download still on its way worthless, so its result is dropped. What is installed is also
// kept on disk, for a manager started again while routes are in. Every change is pushed to the
// clients as a "routes" frame; a failed download is tried again while the connection stays up.
class RouteTable : public QObject {
  Q_OBJECT
 public:
  static const int MaxEntries = 10000;
  static const int FirstRetryMs = 2000;
  static const int LastRetryMs = 60000;

  // A download whose server shows no progress for `downloadTimeoutMs` fails like a network
  // error; a failed one is tried again after `firstRetryMs`, doubling up to LastRetryMs.
  explicit RouteTable(CommandRunner *runner, const QString &recordPath,
                      int downloadTimeoutMs = FileDownloader::DefaultTimeoutMs,
                      int firstRetryMs = FirstRetryMs, QObject *parent = nullptr);
  // Routes still queued for adding are never added; the record keeps what was.
  ~RouteTable() override;

  static bool isConnection(int connectionId);

  QStringList installedRoutes(int connectionId) const;
  QString state(int connectionId) const;
  // The last "routes" frame of each connection whose routes are in play, for a client that has
  // just connected and saw none of them.
  QStringList currentFrames() const;
  FileDownloader *downloader(int connectionId);
  RouteQueue *queue();

  bool hasRecorded() const;
  // Takes in the routes a previous run recorded. With `removeNow` (neither connection is up)
  // they are deleted at once; otherwise the next disconnect of their connection deletes them.
  void takeOverRecorded(bool removeNow);
  // A connect of `connectionId`: its route list `routeConfigName` is fetched and installed.
  void downloadRoutes(int connectionId, const QString &routeConfigName);
  void installRoutes(int connectionId, const QString &content);
  // A disconnect of `connectionId`: what it added is deleted and forgotten.
  void deleteRoutes(int connectionId);

 signals:
  // A "routes" frame for every client.
  void routesChanged(const QString &frame);

 private:
  struct Connection {
    FileDownloader downloader;
    QTimer retry;
    QString configName;
    QUrl url;
    int retryMs = 0;
    bool wanted = false;
    // Destinations whose add has been queued or has run, in that order.
    QStringList installed;
    // Destinations whose delete has not ended yet: still recorded, in case it never does.
    QSet<QString> removing;
    int failedAdds = 0;
    QString state;
    QString reason;
  };

  Connection &at(int connectionId);
  const Connection &at(int connectionId) const;
  void startDownload(int connectionId);
  void onDownloadCompleted(int connectionId, const QString &content);
  void onDownloadFailed(int connectionId, const QString &why);
  void fail(int connectionId, const QString &why, bool retry = true);
  QStringList acceptedDestinations(const RouteDocument &document) const;
  void queueDeletes(int connectionId, const QStringList &destinations);
  void onJobFinished(const RouteJob &job, bool ok);
  void push(int connectionId, const QString &state, const QString &reason = QString());
  QString frame(int connectionId) const;
  int countIn(int connectionId) const;
  void saveRecord();

  CommandRunner *runner;
  RouteRecord record;
  const int firstRetryMs;
  RouteQueue routeQueue;
  Connection connections[2];
};

#endif
