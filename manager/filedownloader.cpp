#include "filedownloader.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Set, to the limit in milliseconds, on a reply that the time-out aborted, so its failure is
// reported as what it is rather than as the bare "Operation canceled" of the abort.
const char TimedOutProperty[] = "velmovpnTimedOutAfterMs";
// Set on a reply once the credentials have been offered for it.
const char AuthSentProperty[] = "velmovpnAuthSent";
// How many ticks of the time-out have passed since the server last showed progress.
const char SilentTicksProperty[] = "velmovpnSilentTicks";
const int SilenceTicks = 10;
// Set, to the reason, on a reply that a limit other than silence aborted.
const char LimitProperty[] = "velmovpnLimitReason";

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

void FileDownloader::setLimits(int deadlineMs, qint64 maxBodyBytes)
{
  this->deadlineMs = deadlineMs;
  this->maxBodyBytes = maxBodyBytes;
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
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply *reply = access->get(request);
  startTimeOut(reply);
  startLimits(reply);
  return reply;
}

void FileDownloader::cancel()
{
  for (QNetworkAccessManager *access : findChildren<QNetworkAccessManager *>()) {
    disconnect(access, nullptr, this, nullptr);
    for (QNetworkReply *reply : access->findChildren<QNetworkReply *>())
      reply->abort();
    access->deleteLater();
  }
}

void FileDownloader::startLimits(QNetworkReply *reply)
{
  // A reply that has just finished still counts: its last progress comes right before its end.
  const auto stop = [reply](const QString &why) {
    if (reply->property(LimitProperty).isValid())
      return;
    reply->setProperty(LimitProperty, why);
    if (!reply->isFinished())
      reply->abort();
  };
  const int deadline = deadlineMs;
  QTimer::singleShot(deadline, reply, [stop, deadline] {
    stop(QStringLiteral("Route list download still running after %1 ms").arg(deadline));
  });
  const qint64 maxBody = maxBodyBytes;
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [stop, maxBody](qint64 received, qint64 total) {
            if (received > maxBody || total > maxBody)
              stop(QStringLiteral("Route list body over the limit of %1 bytes").arg(maxBody));
          });
}

void FileDownloader::startTimeOut(QNetworkReply *reply)
{
  // The limit is for a server that stops answering, so it counts only time in which the event
  // loop ran and the download made no progress, in ticks of a tenth of it. A tick that fell due
  // while the manager was blocked (running vpncmd, say) fires once when the loop returns, so a
  // block counts as one tick however long it was, and the answer that arrived meanwhile is read
  // before the limit is reached. The timer lives with the reply, so it can neither outlive it
  // nor fire for another one; abort() makes the reply emit finished once, as any other failure
  // does.
  const int limit = timeoutMs;
  auto *ticker = new QTimer(reply);
  ticker->setInterval(std::max(1, limit / SilenceTicks));
  connect(ticker, &QTimer::timeout, reply, [reply, ticker, limit] {
    const int silent = reply->property(SilentTicksProperty).toInt() + 1;
    reply->setProperty(SilentTicksProperty, silent);
    if (reply->isFinished() || qint64(silent) * ticker->interval() < limit)
      return;
    ticker->stop();
    reply->setProperty(TimedOutProperty, limit);
    reply->abort();
  });
  const auto progress = [reply] { reply->setProperty(SilentTicksProperty, 0); };
  connect(reply, &QNetworkReply::metaDataChanged, reply, progress);
  connect(reply, &QNetworkReply::downloadProgress, reply, progress);
  connect(reply, &QNetworkReply::uploadProgress, reply, progress);
  connect(reply, &QNetworkReply::redirected, reply, progress);
  ticker->start();
}

void FileDownloader::onDownloadFinished(QNetworkReply *reply)
{
  const QString failure = failureOf(reply);
  if (!failure.isEmpty()) {
    emit downloadFailed(failure);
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

QString FileDownloader::failureOf(QNetworkReply *reply) const
{
  const QVariant timedOutAfter = reply->property(TimedOutProperty);
  if (timedOutAfter.isValid())
    return QStringLiteral("Route list download timed out after %1 ms").arg(timedOutAfter.toInt());
  const QVariant limit = reply->property(LimitProperty);
  if (limit.isValid())
    return limit.toString();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError) {
    return status > 0 ? QStringLiteral("HTTP %1: %2").arg(status).arg(reply->errorString())
                      : reply->errorString();
  }
  if (status >= 300 && status < 400) {
    return QStringLiteral("HTTP %1: redirect to %2 not followed")
        .arg(status)
        .arg(reply->header(QNetworkRequest::LocationHeader).toUrl().toString());
  }
  return QString();
}

void FileDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
  // Offered once per download: asked again means refused, and staying silent lets the
  // framework end the request with an authentication error.
  if (!reply || authSent(reply))
    return;
  reply->setProperty(AuthSentProperty, true);
  // The challenge is the server's answer so far.
  reply->setProperty(SilentTicksProperty, 0);
  authenticator->setUser(user);
  authenticator->setPassword(password);
}
