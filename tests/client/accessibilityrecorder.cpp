/*
 * Records accessibility updates in one process-wide list. It does so by installing an update
 * handler and switching platform accessibility on for the recorder's lifetime. The list is cleared
 * at construction, by clear() and at destruction.
 */
#include "accessibilityrecorder.h"

#include <QList>
#include <QPair>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

QList<QPair<QObject *, QAccessible::Event>> &events()
{
  // Shared by every recorder, so constructing a second one clears the first one's events.
  static QList<QPair<QObject *, QAccessible::Event>> recorded;
  return recorded;
}

void record(QAccessibleEvent *event)
{
  events().append({event->object(), event->type()});
}

QPlatformAccessibility *platformAccessibility()
{
  return QGuiApplicationPrivate::platformIntegration()->accessibility();
}

}  // namespace

AccessibilityRecorder::AccessibilityRecorder()
{
  events().clear();
  QAccessible::installUpdateHandler(record);
  platformAccessibility()->setActive(true);
}

AccessibilityRecorder::~AccessibilityRecorder()
{
  platformAccessibility()->setActive(false);
  QAccessible::installUpdateHandler(nullptr);
  events().clear();
}

bool AccessibilityRecorder::received(QObject *object, QAccessible::Event type) const
{
  return events().contains({object, type});
}

void AccessibilityRecorder::clear()
{
  events().clear();
}
