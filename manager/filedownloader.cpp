#include "filedownloader.h"

#include <QAuthenticator>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Set, to the limit in milliseconds, on a reply that the time-out aborted, so its failure is
// reported as what it is rather than as the bare "Operation canceled" of the abort.
const char TimedOutProperty[] = "velmovpnTimedOutAfterMs";

}  // namespace

FileDownloader::FileDownloader(QObject *parent) : QObject(parent)
{
  connect(&manager, &QNetworkAccessManager::finished, this, &FileDownloader::onDownloadFinished);
  connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
          &FileDownloader::onAuthenticationRequired);
}

void FileDownloader::setCredentials(const QString &user, const QString &password)
{
  this->user = user;
  this->password = password;
  credentialsOffered = false;
}

void FileDownloader::setTimeoutMs(int timeoutMs)
{
  this->timeoutMs = timeoutMs;
}

bool FileDownloader::authSent() const
{
  return credentialsOffered;
}

void FileDownloader::get(const QUrl &url)
{
  QNetworkRequest request(url);
  manager.clearAccessCache();
  QNetworkReply *reply = manager.get(request);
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
}

void FileDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
  Q_UNUSED(reply);
  // Offered once per download: asked again means refused, and staying silent lets the
  // framework end the request with an authentication error.
  if (credentialsOffered)
    return;
  credentialsOffered = true;
  authenticator->setUser(user);
  authenticator->setPassword(password);
}
