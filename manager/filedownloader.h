#ifndef VELMOVPN_FILEDOWNLOADER_H
#define VELMOVPN_FILEDOWNLOADER_H

#include <QObject>
#include <QString>

class QAuthenticator;
class QNetworkReply;
class QUrl;

// Fetches route documents over HTTP and reports each body or failure. Several downloads may be
// in flight at once; each runs to its own end.
class FileDownloader : public QObject {
  Q_OBJECT
 public:
  static const int DefaultTimeoutMs = 30000;

  explicit FileDownloader(QObject *parent = nullptr);

  // The account offered, once per download, when the server asks for authentication.
  void setCredentials(const QString &user, const QString &password);
  // A download whose server shows no progress (challenge, headers, data) for this many
  // milliseconds fails like a network error; otherwise a server that accepts and never answers
  // would leave it pending for ever. Time the manager spends blocked does not count.
  void setTimeoutMs(int timeoutMs);
  // Whether the credentials have been offered for the download of `reply`.
  static bool authSent(const QNetworkReply *reply);

  // Issues the GET on a fresh connection that has no credentials cached, and returns at once.
  QNetworkReply *get(const QUrl &url);

 signals:
  void downloadCompleted(const QString &content);
  void downloadFailed(const QString &errorString);

 public slots:
  void onDownloadFinished(QNetworkReply *reply);
  void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

 private:
  void startTimeOut(QNetworkReply *reply);

  QString user;
  QString password;
  int timeoutMs = DefaultTimeoutMs;
};

#endif
