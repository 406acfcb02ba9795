/*
 * Builds the spoken description of three buttons from the two status lines and refreshes it
 * whenever StatusLines emits changed. The constructor calls update() once, so the buttons are
 * described before the first change.
 */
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
  describe(connect1, state1);
  describe(connect2, state2);
  // The disconnect button acts on both connections, so it carries both states, joined by a
  // semicolon.
  describe(disconnect, state1 + QStringLiteral("; ") + state2);
}

void ButtonDescriptions::describe(QWidget *button, const QString &text)
{
  // Qt reports every setting as a change; the same state again is no news to a reader.
  if (button->accessibleDescription() != text)
    button->setAccessibleDescription(text);
}
