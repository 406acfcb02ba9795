/*
 * Builds and destroys the window under test and its scripted manager in the steps the test's init
 * and cleanup call, with settings cleared first and the manager's port stored before the window
 * opens.
 */
#include "windowfixture.h"

#include "clientsettings.h"
#include "scriptedmanager.h"
#include "velmovpn.h"

#include <QLabel>
#include <QtTest>

void WindowFixture::setUpManager()
{
  // Clearing first gives every test default settings.
  ClientSettings().clear();
  manager = new ScriptedManager(this);
}

void WindowFixture::listenForClient()
{
  QVERIFY(manager->listen());
  // The port must be stored before openWindow, since it is this settings value that ties the
  // window to this manager.
  ClientSettings().setValue(QStringLiteral("system/port"), manager->port());
}

void WindowFixture::openWindow()
{
  window = new VelmoVPN;
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
}

void WindowFixture::takeFirstStatusRequest()
{
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":1})"));
  // The request may arrive before the manager has registered the connection, so the client count
  // is awaited.
  QTRY_COMPARE(manager->clients.size(), 1);
}

void WindowFixture::tearDown()
{
  // The window is deleted before the manager it talks to.
  delete window;
  window = nullptr;
  delete manager;
  manager = nullptr;
}

// Returns nullptr when no label has that name.
QLabel *WindowFixture::label(const char *name) const
{
  return window->findChild<QLabel *>(QLatin1String(name));
}
