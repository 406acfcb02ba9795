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
  static const int DefaultTimeoutMs = 30000;

  explicit FileDownloader(QObject *parent = nullptr);

  // The account offered once when the server asks for authentication; the next download
  // offers it anew.
  void setCredentials(const QString &user, const QString &password);
  // A download without a complete answer within this many milliseconds fails like a network
  // error; otherwise a server that accepts and never answers would leave it pending for ever.
  void setTimeoutMs(int timeoutMs);
  bool authSent() const;

  // Forgets pooled connections and cached credentials, so every download opens a fresh
  // connection and is asked for credentials anew, then issues the GET and returns at once.
  void get(const QUrl &url);

 signals:
  void downloadCompleted(const QString &content);
  void downloadFailed(const QString &errorString);

 public slots:
  void onDownloadFinished(QNetworkReply *reply);
  void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

 private:
  QNetworkAccessManager manager;
  QString user;
  QString password;
  bool credentialsOffered = false;
  int timeoutMs = DefaultTimeoutMs;
};

#endif
