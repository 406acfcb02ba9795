/*
 * Keeps the last status word of each connection and compares it with the word in every later
 * status reply to decide whether to emit a notification. disconnectAsked() marks a connection, so
 * that its next going down reads as asked for rather than dropped.
 */
#include "connectionnotifier.h"

#include "clientsettings.h"
#include "displayconstants.h"
#include "protocol.h"

#include <QJsonObject>

namespace {

const QString SettingKey = QStringLiteral("notifications");
const QString Title = QStringLiteral("VelmoVPN");
const QString Dropped = QStringLiteral("Соединение прервано");

}  // namespace

ConnectionNotifier::ConnectionNotifier(QObject *parent)
    : QObject(parent), enabled(ClientSettings().value(SettingKey, true).toBool())
{
}

bool ConnectionNotifier::isEnabled() const
{
  return enabled;
}

void ConnectionNotifier::setEnabled(bool on)
{
  enabled = on;
  ClientSettings().setValue(SettingKey, on);
}

void ConnectionNotifier::disconnectAsked(int id)
{
  // Ids 1 and 2 map to slots 0 and 1 of both arrays.
  asked[id - 1] = true;
}

void ConnectionNotifier::showStatus(const QJsonObject &reply)
{
  const QString word1 = reply.value(Protocol::Key::Status1).toString();
  const QString word2 = reply.value(Protocol::Key::Status2).toString();
  if (known) {
    compare(1, word1);
    compare(2, word2);
  }
  known = true;
  words[0] = word1;
  words[1] = word2;
}

void ConnectionNotifier::compare(int id, const QString &word)
{
  // Example: words[0] was STATE_CONNECTED, the new word differs, and asked[0] is false. The text
  // becomes "vpn №1: " followed by Dropped.
  const bool wasUp = words[id - 1] == STATE_CONNECTED;
  const bool isUp = word == STATE_CONNECTED;
  QString text;
  if (!wasUp && isUp)
    text = LABEL_CONNECTED;
  else if (wasUp && !isUp)
    text = asked[id - 1] ? LABEL_OFFLINE : Dropped;
  // What was asked for is done, or was never needed, once the connection is seen down.
  if (!isUp)
    asked[id - 1] = false;
  // The words and flags are updated even while notifications are off, so turning them on again
  // reports no stale change.
  if (enabled && !text.isEmpty())
    emit notify(Title, QStringLiteral("vpn №%1: %2").arg(id).arg(text));
}
