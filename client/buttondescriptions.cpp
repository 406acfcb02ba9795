#include "buttondescriptions.h"

#include "statuslines.h"

#include <QWidget>

ButtonDescriptions::ButtonDescriptions(StatusLines *lines, QWidget *connect1, QWidget *connect2,
                                       QWidget *disconnect, QObject *parent)
    : QObject(parent), lines(lines), connect1(connect1), connect2(connect2), disconnect(disconnect)
{
  connect(lines, &StatusLines::changed, this, &ButtonDescriptions::update);
  update();
}

void ButtonDescriptions::update()
{
  const QString state1 = QStringLiteral("vpn №1: ") + lines->text(1);
  const QString state2 = QStringLiteral("vpn №2: ") + lines->text(2);
  connect1->setAccessibleDescription(state1);
  connect2->setAccessibleDescription(state2);
  disconnect->setAccessibleDescription(state1 + QStringLiteral("; ") + state2);
}
