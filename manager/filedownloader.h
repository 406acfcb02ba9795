#ifndef VELMOVPN_FILEDOWNLOADER_H
#define VELMOVPN_FILEDOWNLOADER_H

#include <QObject>
#include <QString>

class QAuthenticator;
class QNetworkReply;
class QUrl;

// Fetches route documents over HTTP and reports each body or failure. Several downloads may be
// in flight at once; each runs to its own end unless cancelled. What a server can make a
// download cost is bounded: its body, its whole time, and where it leads (redirects are not
// followed, since the credentials would go with them).
class FileDownloader : public QObject {
  Q_OBJECT
 public:
  static const int DefaultTimeoutMs = 30000;
  static const int DefaultDeadlineMs = 60000;
  static const qint64 DefaultMaxBodyBytes = 1024 * 1024;

  explicit FileDownloader(QObject *parent = nullptr);

  // The account offered, once per download, when the server asks for authentication.
  void setCredentials(const QString &user, const QString &password);
  // A download whose server shows no progress (challenge, headers, data) for this many
  // milliseconds fails like a network error; otherwise a server that accepts and never answers
  // would leave it pending for ever. Time the manager spends blocked does not count.
  void setTimeoutMs(int timeoutMs);
  // A download that has not ended `deadlineMs` after it began, or whose body grows past
  // `maxBodyBytes`, fails; a server trickling one byte at a time is never silent for long.
  void setLimits(int deadlineMs, qint64 maxBodyBytes);
  // Whether the credentials have been offered for the download of `reply`.
  static bool authSent(const QNetworkReply *reply);

  // Issues the GET on a fresh connection that has no credentials cached, and returns at once.
  QNetworkReply *get(const QUrl &url);
  // Ends every download in flight without a signal: their results are no longer wanted.
  void cancel();

 signals:
  void downloadCompleted(const QString &content);
  void downloadFailed(const QString &errorString);

 public slots:
  void onDownloadFinished(QNetworkReply *reply);
  void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

 private:
  void startTimeOut(QNetworkReply *reply);
  void startLimits(QNetworkReply *reply);
  QString failureOf(QNetworkReply *reply) const;

  QString user;
  QString password;
  int timeoutMs = DefaultTimeoutMs;
  int deadlineMs = DefaultDeadlineMs;
  qint64 maxBodyBytes = DefaultMaxBodyBytes;
};

#endif
