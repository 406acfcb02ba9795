#ifndef VELMOVPN_FILEDOWNLOADER_H
#define VELMOVPN_FILEDOWNLOADER_H

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QAuthenticator;
class QNetworkReply;
class QUrl;

// Fetches one route document at a time over HTTP and reports its body or the failure.
class FileDownloader : public QObject {
  Q_OBJECT
 public:
  explicit FileDownloader(QObject *parent = nullptr);

  // Forgets pooled connections and cached credentials, so every download opens a fresh
  // connection and is asked for credentials anew, then issues the GET and returns at once.
  void get(const QUrl &url);

  QNetworkAccessManager manager;
  QString user;
  QString password;
  bool authSent = false;
  // A download without a complete answer within this many milliseconds fails like a network
  // error; otherwise a server that accepts and never answers would leave it pending for ever.
  int timeoutMs = 30000;

 signals:
  void downloadCompleted(const QString &content);
  void downloadFailed(const QString &errorString);

 public slots:
  void onDownloadFinished(QNetworkReply *reply);
  void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
};

#endif
