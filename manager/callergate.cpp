/*
 * Takes each text before it is handled and parses it as JSON. A text that does not parse, or whose
 * action is not one of five changing actions, goes on unchanged through passed(). For a changing
 * request, the caller is looked up by socket descriptor, the policy setting is read fresh and
 * checked, and the request is logged. It then either goes on or is answered through refused().
 */
#include "callergate.h"

#include "consolelog.h"
#include "jsontext.h"
#include "protocol.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool changesSomething(const QString &action)
{
  return action == Protocol::Action::Create || action == Protocol::Action::Update ||
         action == Protocol::Action::Delete || action == Protocol::Action::Connect ||
         action == Protocol::Action::Disconnect;
}

QString describe(const FarEnd::Caller &caller)
{
  const QString user = caller.user.isEmpty() ? QStringLiteral("an unknown user") : caller.user;
  const QString account =
      caller.account.isEmpty() ? QString() : caller.account + QLatin1String(", ");
  const QString process =
      caller.processId ? QString::number(caller.processId) : QStringLiteral("unknown");
  // For example, a caller with no user, no account and process id 0 reads "an unknown user
  // (process unknown)".
  return QStringLiteral("%1 (%2process %3)").arg(user, account, process);
}

}  // namespace

CallerGate::CallerGate(const CallerPolicy &policy, QObject *parent)
    : QObject(parent), policy(policy)
{
}

void CallerGate::onNewMessage(int id, QString text)
{
  QJsonParseError error;
  const QJsonObject request = JsonText::parse(text.toUtf8(), &error).object();
  const QString action = request.value(Protocol::Key::Action).toString();
  // An unparsed text gives an empty object and so an empty action; the error check still sends it
  // on unchanged.
  if (error.error != QJsonParseError::NoError || !changesSomething(action)) {
    emit passed(id, text);
    return;
  }
  const FarEnd::Caller caller = FarEnd::callerOf(id);
  QString reason;
  // The setting is read for each request, so a change to it applies without a restart.
  if (!CallerPolicy::allows(policy.allowedCallers(), caller, &reason)) {
    writeLog(
        QStringLiteral("CALLER :: %1 from %2 refused: %3").arg(action, describe(caller), reason));
    // A request without msg_id is refused with msg_id 0.
    emit refused(request.value(Protocol::Key::MsgId).toInt());
    return;
  }
  writeLog(QStringLiteral("CALLER :: %1 from %2").arg(action, describe(caller)));
  emit passed(id, text);
}
