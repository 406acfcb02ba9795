#ifndef VELMOVPN_WINDOWFIXTURE_H
#define VELMOVPN_WINDOWFIXTURE_H

#include <QObject>

class QLabel;
class ScriptedManager;
class VelmoVPN;

// The base of the window suites: clean settings, a scripted manager in place of the real one,
// and the desktop client's window linked to it. Failures are recorded as QtTest failures.
class WindowFixture : public QObject {
 protected:
  // Clears the settings and creates the scripted manager, not yet listening.
  void setUpManager();
  // The manager listens on a port of the system's choosing, and the settings name that port.
  void listenForClient();
  // Creates the window and waits until it is shown.
  void openWindow();
  // The window's first request is the status request numbered 1, and its link stays up.
  void takeFirstStatusRequest();
  void tearDown();

  QLabel *label(const char *name) const;

  ScriptedManager *manager = nullptr;
  VelmoVPN *window = nullptr;
};

#endif
