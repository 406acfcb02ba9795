#include "filedownloader.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Set, to the limit in milliseconds, on a reply that the time-out aborted, so its failure is
// reported as what it is rather than as the bare "Operation canceled" of the abort.
const char TimedOutProperty[] = "velmovpnTimedOutAfterMs";
// Set on a reply once the credentials have been offered for it.
const char AuthSentProperty[] = "velmovpnAuthSent";

}  // namespace

FileDownloader::FileDownloader(QObject *parent) : QObject(parent) {}

void FileDownloader::setCredentials(const QString &user, const QString &password)
{
  this->user = user;
  this->password = password;
}

void FileDownloader::setTimeoutMs(int timeoutMs)
{
  this->timeoutMs = timeoutMs;
}

bool FileDownloader::authSent(const QNetworkReply *reply)
{
  return reply && reply->property(AuthSentProperty).toBool();
}

QNetworkReply *FileDownloader::get(const QUrl &url)
{
  // An access manager of its own for each download: its connection pool and credentials cache
  // start empty, so the download opens a fresh connection and is asked for credentials anew.
  // Clearing one shared cache instead would also shut down the connections of downloads still
  // in flight.
  auto *access = new QNetworkAccessManager(this);
  connect(access, &QNetworkAccessManager::finished, this, &FileDownloader::onDownloadFinished);
  connect(access, &QNetworkAccessManager::authenticationRequired, this,
          &FileDownloader::onAuthenticationRequired);
  QNetworkReply *reply = access->get(QNetworkRequest(url));
  startTimeOut(reply);
  return reply;
}

void FileDownloader::startTimeOut(QNetworkReply *reply)
{
  // The timer lives with the reply, so it can neither outlive it nor fire for another one;
  // abort() makes the reply emit finished once, as any other failure does.
  const int limit = timeoutMs;
  QTimer::singleShot(limit, reply, [reply, limit] {
    if (reply->isFinished())
      return;
    reply->setProperty(TimedOutProperty, limit);
    reply->abort();
  });
}

void FileDownloader::onDownloadFinished(QNetworkReply *reply)
{
  const QVariant timedOutAfter = reply->property(TimedOutProperty);
  if (timedOutAfter.isValid()) {
    emit downloadFailed(
        QStringLiteral("Route list download timed out after %1 ms").arg(timedOutAfter.toInt()));
  } else if (reply->error() != QNetworkReply::NoError) {
    emit downloadFailed(reply->errorString());
  } else {
    QByteArray body = reply->readAll();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
      body.truncate(nul);
    emit downloadCompleted(QString::fromUtf8(body));
  }
  reply->deleteLater();
  // The reply is the access manager's child and goes with it.
  reply->manager()->deleteLater();
}

void FileDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
  // Offered once per download: asked again means refused, and staying silent lets the
  // framework end the request with an authentication error.
  if (!reply || authSent(reply))
    return;
  reply->setProperty(AuthSentProperty, true);
  authenticator->setUser(user);
  authenticator->setPassword(password);
}
