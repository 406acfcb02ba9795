#ifndef VELMOVPN_ACCESSIBILITYRECORDER_H
#define VELMOVPN_ACCESSIBILITYRECORDER_H

#include <QAccessible>

class QObject;

// Turns Qt's accessibility on, as a screen reader does through the platform's bridge, and
// records the events Qt would hand that bridge. No bridge is needed: Qt sends nothing while no
// reader listens, and the offscreen platform has none to switch it on.
class AccessibilityRecorder {
 public:
  AccessibilityRecorder();
  ~AccessibilityRecorder();

  bool received(QObject *object, QAccessible::Event type) const;
  void clear();

 private:
  Q_DISABLE_COPY(AccessibilityRecorder)
};

#endif
