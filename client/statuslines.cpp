#include "statuslines.h"

#include "displayconstants.h"
#include "protocol.h"

#include <QAccessible>
#include <QJsonObject>
#include <QLabel>

namespace {

QString statusWord(const QJsonObject &reply, int id)
{
  return reply.value(id == 1 ? Protocol::Key::Status1 : Protocol::Key::Status2).toString();
}

void nameLine(QLabel *line, int id)
{
  line->setAccessibleName(QStringLiteral("Состояние vpn №%1").arg(id));
  line->setAccessibleDescription(line->text());
}

}  // namespace

StatusLines::StatusLines(QLabel *line1, QLabel *line2, QObject *parent)
    : QObject(parent), line1(line1), line2(line2)
{
  // Words without a translation are shown as they came: one shaped like markup must not be
  // rendered as rich text.
  line1->setTextFormat(Qt::PlainText);
  line2->setTextFormat(Qt::PlainText);
  nameLine(line1, 1);
  nameLine(line2, 2);
}

QString StatusLines::translateStatus(const QString &word)
{
  if (word == STATE_CONNECTING)
    return LABEL_CONNECTING;
  if (word == STATE_CONNECTED)
    return LABEL_CONNECTED;
  if (word == STATE_OFFLINE)
    return LABEL_OFFLINE;
  return word;
}

bool StatusLines::isConnectedText(const QString &text)
{
  return text == LABEL_CONNECTED || text == LABEL_CONNECTED_NO_ROUTES;
}

void StatusLines::setStatusLabel(int id, const QString &text)
{
  QLabel *label = line(id);
  const bool news = text != label->text();
  label->setText(text);
  label->setStyleSheet(text == LABEL_CONNECTED
                           ? QStringLiteral("QLabel {font-weight: bold; color : green; }")
                           : QString());
  label->setToolTip(text == LABEL_CONNECTED_NO_ROUTES ? routesReason[id - 1] : QString());
  // The line carries a name of its own, so Qt no longer reports its text changes; the
  // description holds the state for screen readers that read the line. Every poll repeats the
  // state, which is no news to a reader.
  if (news) {
    label->setAccessibleDescription(text);
    QAccessibleEvent renamed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
  }
  emit changed();
}

void StatusLines::setBothLabels(const QString &text)
{
  setStatusLabel(1, text);
  setStatusLabel(2, text);
}

bool StatusLines::bringsConnectionUp(const QJsonObject &reply) const
{
  for (int id : {1, 2}) {
    if (!isConnectedText(text(id)) && statusWord(reply, id) == STATE_CONNECTED)
      return true;
  }
  return false;
}

void StatusLines::showStatus(const QJsonObject &reply)
{
  for (int id : {1, 2}) {
    const QString word = statusWord(reply, id);
    // Routes are missing until they come in or the connection is given up; a connection that is
    // still coming up keeps what its download has reported so far.
    if (word != STATE_CONNECTED && word != STATE_CONNECTING)
      forgetRoutes(id);
    const QString shown = translateStatus(word);
    setStatusLabel(id, shown == LABEL_CONNECTED ? connectedText(id) : shown);
  }
}

void StatusLines::showRoutes(const QJsonObject &frame)
{
  const int id = frame.value(Protocol::Key::Id).toInt();
  if (id != 1 && id != 2)
    return;
  const QString state = frame.value(Protocol::Key::State).toString();
  // A new attempt leaves a failure standing: the line must not turn green between retries.
  if (state == Protocol::RouteState::Failed) {
    routesMissing[id - 1] = true;
    routesReason[id - 1] = frame.value(Protocol::Key::Reason).toString();
  } else if (state == Protocol::RouteState::Installed || state == Protocol::RouteState::Removed) {
    forgetRoutes(id);
  } else {
    return;
  }
  if (isConnectedText(text(id)))
    setStatusLabel(id, connectedText(id));
}

bool StatusLines::anyConnected() const
{
  return isConnectedText(line1->text()) || isConnectedText(line2->text());
}

QString StatusLines::text(int id) const
{
  return line(id)->text();
}

QLabel *StatusLines::line(int id) const
{
  return id == 1 ? line1 : line2;
}

QString StatusLines::connectedText(int id) const
{
  return routesMissing[id - 1] ? LABEL_CONNECTED_NO_ROUTES : LABEL_CONNECTED;
}

void StatusLines::forgetRoutes(int id)
{
  routesMissing[id - 1] = false;
  routesReason[id - 1].clear();
}
