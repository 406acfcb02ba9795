#include "statuslines.h"

#include "displayconstants.h"
#include "protocol.h"

#include <QJsonObject>
#include <QLabel>

namespace {

QString statusWord(const QJsonObject &reply, int id)
{
  return reply.value(id == 1 ? Protocol::Key::Status1 : Protocol::Key::Status2).toString();
}

}  // namespace

StatusLines::StatusLines(QLabel *line1, QLabel *line2, QObject *parent)
    : QObject(parent), line1(line1), line2(line2)
{
  // Words without a translation are shown as they came: one shaped like markup must not be
  // rendered as rich text.
  line1->setTextFormat(Qt::PlainText);
  line2->setTextFormat(Qt::PlainText);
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

void StatusLines::setStatusLabel(int id, const QString &text)
{
  QLabel *label = line(id);
  label->setText(text);
  label->setStyleSheet(text == LABEL_CONNECTED
                           ? QStringLiteral("QLabel {font-weight: bold; color : green; }")
                           : QString());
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
    if (line(id)->text() != LABEL_CONNECTED && statusWord(reply, id) == STATE_CONNECTED)
      return true;
  }
  return false;
}

void StatusLines::showStatus(const QJsonObject &reply)
{
  setStatusLabel(1, translateStatus(statusWord(reply, 1)));
  setStatusLabel(2, translateStatus(statusWord(reply, 2)));
}

bool StatusLines::anyConnected() const
{
  return line1->text() == LABEL_CONNECTED || line2->text() == LABEL_CONNECTED;
}

QLabel *StatusLines::line(int id) const
{
  return id == 1 ? line1 : line2;
}
