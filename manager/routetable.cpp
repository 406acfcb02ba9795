/*
 * Manages the routes of connections 1 and 2, each with its own downloader, retry timer, installed
 * list, set of destinations being removed and pushed state. downloadRoutes starts a fetch; a
 * completed download goes to installRoutes, which compares the accepted list with what is
 * installed and queues deletes for stale destinations and adds for new ones on the shared
 * RouteQueue. onJobFinished saves the record and reports Installed once a connection has no job
 * left. Every state change goes through push(), which emits a routes frame. The record stores
 * installed plus removing destinations, so routes whose commands are still due stay listed on
 * disk.
 */
#include "routetable.h"

#include "commandrunner.h"
#include "consolelog.h"
#include "filledcommand.h"
#include "protocol.h"
#include "routedocument.h"
#include "routeservers.h"

#include <QJsonObject>

#include <algorithm>

namespace {

// The route-configuration servers' Basic-auth account, the same for every route list.
const QString RouteUser = QStringLiteral("kqqmhni");
const QString RoutePassword = QStringLiteral("strdafj");
// A list of thousands of bad entries must not flood the log: the first few are named, the rest
// counted.
const int RefusalsNamed = 10;

}  // namespace

// Each connection's signals are wired to lambdas that capture its id, so one set of handlers
// serves both connections.
RouteTable::RouteTable(CommandRunner *runner, const QString &recordPath, int downloadTimeoutMs,
                       int firstRetryMs, QObject *parent)
    : QObject(parent),
      runner(runner),
      record(recordPath),
      firstRetryMs(firstRetryMs),
      routeQueue(RouteQueue::DefaultParallelism, CommandRunner::DefaultTimeoutMs)
{
  for (int id = 1; id <= 2; ++id) {
    Connection &connection = at(id);
    connection.downloader.setTimeoutMs(downloadTimeoutMs);
    connection.downloader.setCredentials(RouteUser, RoutePassword);
    connection.retry.setSingleShot(true);
    connection.retryMs = firstRetryMs;
    connect(&connection.downloader, &FileDownloader::downloadCompleted, this,
            [this, id](const QString &content) { onDownloadCompleted(id, content); });
    connect(&connection.downloader, &FileDownloader::downloadFailed, this,
            [this, id](const QString &why) { onDownloadFailed(id, why); });
    connect(&connection.retry, &QTimer::timeout, this, [this, id] { startDownload(id); });
  }
  connect(&routeQueue, &RouteQueue::jobFinished, this, &RouteTable::onJobFinished);
}

// Queued adds that never ran are dropped from `installed`, so the record does not list routes that
// were never added; queued deletes stay in `removing` and so remain recorded for the next run.
RouteTable::~RouteTable()
{
  bool changed = false;
  for (int id = 1; id <= 2; ++id) {
    QSet<QString> neverAdded;
    for (const RouteJob &job : routeQueue.takeQueued(id)) {
      if (job.add)
        neverAdded.insert(job.destination);
    }
    QStringList &installed = at(id).installed;
    const auto notAdded = [&neverAdded](const QString &d) { return neverAdded.contains(d); };
    installed.erase(std::remove_if(installed.begin(), installed.end(), notAdded), installed.end());
    changed = changed || !neverAdded.isEmpty();
  }
  // Otherwise the record is as it should stay; a run that never took the record over (the
  // delete run) must not wipe it.
  if (changed)
    saveRecord();
}

bool RouteTable::isConnection(int connectionId)
{
  return connectionId == 1 || connectionId == 2;
}

// Any id other than 2 selects connection 1; the public entry points check isConnection first.
RouteTable::Connection &RouteTable::at(int connectionId)
{
  return connections[connectionId == 2 ? 1 : 0];
}

const RouteTable::Connection &RouteTable::at(int connectionId) const
{
  return connections[connectionId == 2 ? 1 : 0];
}

QStringList RouteTable::installedRoutes(int connectionId) const
{
  return isConnection(connectionId) ? at(connectionId).installed : QStringList();
}

QString RouteTable::state(int connectionId) const
{
  return isConnection(connectionId) ? at(connectionId).state : QString();
}

FileDownloader *RouteTable::downloader(int connectionId)
{
  return &at(connectionId).downloader;
}

RouteQueue *RouteTable::queue()
{
  return &routeQueue;
}

bool RouteTable::hasRecorded() const
{
  // Reads the file on each call.
  return !record.load().isEmpty();
}

// With removeNow the recorded routes are queued for deletion and held in `removing` until their
// commands end; otherwise they are adopted as installed, so a later deleteRoutes removes them.
void RouteTable::takeOverRecorded(bool removeNow)
{
  const QMap<int, QStringList> recorded = record.load();
  for (auto it = recorded.begin(); it != recorded.end(); ++it) {
    writeLog(
        QStringLiteral("== %1 routes of connection %2 recorded by an earlier run: deleted %3 ==")
            .arg(it.value().size())
            .arg(it.key())
            .arg(removeNow ? QStringLiteral("now") : QStringLiteral("at its disconnect")));
    if (removeNow)
      queueDeletes(it.key(), it.value());
    else
      at(it.key()).installed = it.value();
  }
}

void RouteTable::downloadRoutes(int connectionId, const QString &routeConfigName)
{
  if (!isConnection(connectionId))
    return;
  Connection &connection = at(connectionId);
  // Any fetch or pending retry is stopped and the backoff reset before the new list is requested;
  // `wanted` allows retries until deleteRoutes clears it.
  connection.downloader.cancel();
  connection.retry.stop();
  connection.retryMs = firstRetryMs;
  connection.configName = routeConfigName;
  connection.wanted = true;
  push(connectionId, Protocol::RouteState::Installing);
  startDownload(connectionId);
}

void RouteTable::startDownload(int connectionId)
{
  Connection &connection = at(connectionId);
  writeLog(QStringLiteral("== downloadRoutes =="));
  connection.url = RouteServers::url(connectionId, connection.configName);
  // Only "." or ".." as the name gives an invalid URL; a retry would build the same one, so none
  // is scheduled.
  if (!connection.url.isValid()) {
    fail(connectionId, QStringLiteral("the hub names no route list"), false);
    return;
  }
  writeLog(QStringLiteral("GET %1 for connection %2")
               .arg(connection.url.toString(QUrl::FullyEncoded))
               .arg(connectionId));
  connection.downloader.get(connection.url);
}

void RouteTable::onDownloadCompleted(int connectionId, const QString &content)
{
  writeLog(QStringLiteral("== downloadRoutes OK =="));
  installRoutes(connectionId, content);
}

void RouteTable::onDownloadFailed(int connectionId, const QString &why)
{
  writeLog(QStringLiteral("== downloadRoutes FAILED =="));
  writeLog(why);
  fail(connectionId, why);
}

void RouteTable::fail(int connectionId, const QString &why, bool retry)
{
  Connection &connection = at(connectionId);
  writeLog(QStringLiteral("ERROR :: route list %1 of connection %2: %3.")
               .arg(connection.url.toString(QUrl::FullyEncoded))
               .arg(connectionId)
               .arg(why));
  push(connectionId, Protocol::RouteState::Failed, why);
  // No retry when one was refused or the connection no longer wants routes.
  if (!retry || !connection.wanted)
    return;
  writeLog(QStringLiteral("== route list of connection %1 tried again in %2 ms ==")
               .arg(connectionId)
               .arg(connection.retryMs));
  connection.retry.start(connection.retryMs);
  // Doubles after each scheduled retry up to LastRetryMs: with firstRetryMs 1000 the waits are
  // 1000, 2000, 4000 ms and so on.
  connection.retryMs = std::min(connection.retryMs * 2, int(LastRetryMs));
}

void RouteTable::installRoutes(int connectionId, const QString &content)
{
  if (!isConnection(connectionId))
    return;
  const RouteDocument document = RouteDocument::parse(content);
  if (!document.valid) {
    fail(connectionId, QStringLiteral("the body is not a JSON route list"));
    return;
  }
  // The limit counts every entry the document kept, refused and duplicate ones included.
  if (document.routes.size() > MaxEntries) {
    fail(connectionId, QStringLiteral("the list has %1 entries, over the limit of %2")
                           .arg(document.routes.size())
                           .arg(MaxEntries));
    return;
  }
  const QStringList accepted = acceptedDestinations(document);
  // On any failure here `installed` is left untouched, so no route is deleted.
  if (accepted.isEmpty()) {
    fail(connectionId, QStringLiteral("the list has no valid entry"));
    return;
  }

  Connection &connection = at(connectionId);
  connection.retry.stop();
  connection.retryMs = firstRetryMs;
  connection.failedAdds = 0;
  // For example, installed [A, B] and accepted [B, C] give kept [B], stale [A] and toAdd [C];
  // `installed` becomes [B, C] and A is queued for deletion.
  const QSet<QString> wanted(accepted.begin(), accepted.end());
  QStringList stale;
  QStringList kept;
  for (const QString &destination : qAsConst(connection.installed))
    (wanted.contains(destination) ? kept : stale).append(destination);
  const QSet<QString> present(kept.begin(), kept.end());
  QStringList toAdd;
  for (const QString &destination : accepted) {
    if (!present.contains(destination))
      toAdd.append(destination);
  }
  // New destinations enter `installed` before their commands run, and an add that fails stays
  // there; only failedAdds counts it.
  connection.installed = kept + toAdd;
  queueDeletes(connectionId, stale);
  // Saved before the adds are queued, so a crash during them still leaves every destination
  // recorded.
  saveRecord();
  if (connection.state != Protocol::RouteState::Installing)
    push(connectionId, Protocol::RouteState::Installing);
  for (const QString &destination : qAsConst(toAdd)) {
    routeQueue.enqueue({connectionId, true, destination,
                        runner->filled(CommandRunner::RouteAdd, {destination, document.gateway})});
  }
  // Pending also counts the stale deletes and any earlier jobs of this connection, so Installed
  // comes at once only when nothing at all is due.
  if (routeQueue.pending(connectionId) == 0)
    push(connectionId, Protocol::RouteState::Installed);
}

QStringList RouteTable::acceptedDestinations(const RouteDocument &document) const
{
  QStringList accepted;
  QSet<QString> seen;
  int refused = 0;
  for (const RouteEntry &entry : document.routes) {
    if (!entry.accepted) {
      if (++refused <= RefusalsNamed)
        writeLog(entry.reason);
      continue;
    }
    if (!seen.contains(entry.destination)) {
      seen.insert(entry.destination);
      accepted.append(entry.destination);
    }
  }
  // Duplicates are what is neither refused nor first seen: 5 entries with 1 refused and 3 distinct
  // give 1 duplicate.
  writeLog(QStringLiteral("== route list: %1 entries, %2 routes, %3 duplicates, %4 refused ==")
               .arg(document.routes.size())
               .arg(accepted.size())
               .arg(document.routes.size() - refused - accepted.size())
               .arg(refused));
  return accepted;
}

void RouteTable::deleteRoutes(int connectionId)
{
  if (!isConnection(connectionId))
    return;
  Connection &connection = at(connectionId);
  connection.wanted = false;
  connection.downloader.cancel();
  connection.retry.stop();
  QSet<QString> neverAdded;
  QStringList toDelete;
  // Adds that never started need no delete; queued deletes are queued again below.
  for (const RouteJob &job : routeQueue.takeQueued(connectionId)) {
    if (job.add)
      neverAdded.insert(job.destination);
    else
      toDelete.append(job.destination);
  }
  // Installed routes whose add is still running are deleted too; the queue runs that delete after
  // the add for the same destination.
  for (const QString &destination : qAsConst(connection.installed)) {
    if (!neverAdded.contains(destination))
      toDelete.append(destination);
  }
  connection.installed.clear();
  queueDeletes(connectionId, toDelete);
  saveRecord();
  // Removed is pushed only for a connection that had a state and is not already removed.
  if (!connection.state.isEmpty() && connection.state != Protocol::RouteState::Removed)
    push(connectionId, Protocol::RouteState::Removed);
}

void RouteTable::queueDeletes(int connectionId, const QStringList &destinations)
{
  Connection &connection = at(connectionId);
  for (const QString &destination : destinations) {
    // Kept in `removing`, and so in the record, until the delete command ends.
    connection.removing.insert(destination);
    routeQueue.enqueue({connectionId, false, destination,
                        runner->filled(CommandRunner::RouteDelete, {destination})});
  }
}

void RouteTable::onJobFinished(const RouteJob &job, bool ok)
{
  Connection &connection = at(job.owner);
  if (job.add && !ok)
    ++connection.failedAdds;
  if (!job.add)
    connection.removing.remove(job.destination);
  // The record is saved and the state reported only when the owner's last job ends, not after each
  // job.
  if (routeQueue.pending(job.owner) != 0)
    return;
  saveRecord();
  // Only Installing turns into Installed; after Failed or Removed the finished deletes only update
  // the record.
  if (connection.state == Protocol::RouteState::Installing) {
    writeLog(QStringLiteral("== routes of connection %1 installed: %2, of which %3 failed ==")
                 .arg(job.owner)
                 .arg(connection.installed.size())
                 .arg(connection.failedAdds));
    push(job.owner, Protocol::RouteState::Installed);
  }
}

int RouteTable::countIn(int connectionId) const
{
  const Connection &connection = at(connectionId);
  if (connection.state == Protocol::RouteState::Removed)
    return 0;
  // Pending jobs, deletes included, can outnumber installed routes, hence the floor at 0: 100
  // installed with 30 adds pending gives 70.
  return std::max(0, connection.installed.size() - routeQueue.pending(connectionId));
}

void RouteTable::push(int connectionId, const QString &state, const QString &reason)
{
  Connection &connection = at(connectionId);
  connection.state = state;
  connection.reason = reason;
  emit routesChanged(frame(connectionId));
}

QString RouteTable::frame(int connectionId) const
{
  const Connection &connection = at(connectionId);
  QJsonObject frame{{Protocol::Key::Action, Protocol::Action::Routes},
                    {Protocol::Key::Count, countIn(connectionId)},
                    {Protocol::Key::Id, connectionId},
                    {Protocol::Key::MsgId, Protocol::PushedMsgId},
                    {Protocol::Key::State, connection.state}};
  // The reason travels only with the Failed state.
  if (connection.state == Protocol::RouteState::Failed)
    frame.insert(Protocol::Key::Reason, connection.reason);
  return Protocol::compactJson(frame);
}

QStringList RouteTable::currentFrames() const
{
  QStringList frames;
  // Only connections with a state other than Removed produce a frame.
  for (int id = 1; id <= 2; ++id) {
    const QString state = at(id).state;
    if (!state.isEmpty() && state != Protocol::RouteState::Removed)
      frames.append(frame(id));
  }
  return frames;
}

void RouteTable::saveRecord()
{
  QMap<int, QStringList> routes;
  for (int id = 1; id <= 2; ++id) {
    const Connection &connection = at(id);
    // Installed plus removing, so a destination whose delete has not yet ended is still recorded.
    routes[id] =
        connection.installed + QStringList(connection.removing.begin(), connection.removing.end());
  }
  record.save(routes);
}
