/*
 * Builds a private directory tree and environment for running the real client, and wraps the
 * client's process. ClientSandbox creates config and tmp under its temporary root and points HOME,
 * XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR there. ClientProcess starts the client with that
 * environment and writes driver commands to its standard input. It collects the client's standard
 * output in `output`, where answers are looked up as whole lines.
 */
#include "clientprocess.h"

#include "testpaths.h"

#include <QDir>
#include <QSettings>
#include <QTest>

ClientSandbox::ClientSandbox()
{
  QDir().mkpath(configDir());
  QDir().mkpath(tmpDir());
}

void ClientSandbox::setManagerPort(quint16 port) const
{
  // The file sits under configDir(), which environment() exports as XDG_CONFIG_HOME.
  QSettings settings(configDir() + QStringLiteral("/Corvane/velmovpn.conf"), QSettings::IniFormat);
  settings.setValue(QStringLiteral("system/port"), port);
}

QProcessEnvironment ClientSandbox::environment() const
{
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmpDir());
  env.insert(QStringLiteral("TMPDIR"), tmpDir());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VELMOVPN_DRIVER_PLUGIN_DIR));
  // The driver is loaded as a generic plugin from the plugin path set just above.
  env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("velmovpndriver"));
  return env;
}

ClientProcess::ClientProcess(const ClientSandbox &sandbox, QObject *parent) : QProcess(parent)
{
  setProcessEnvironment(sandbox.environment());
  setProgram(TestPaths::program(QStringLiteral("velmovpn")));
  setProcessChannelMode(QProcess::SeparateChannels);
  connect(this, &QProcess::readyReadStandardOutput, this,
          [this] { output.append(readAllStandardOutput()); });
}

ClientProcess::~ClientProcess()
{
  if (state() == QProcess::NotRunning)
    return;
  // A killed client leaves its System V segment behind, keyed by the inode of a key file that
  // goes with the sandbox; a later sandbox's key file may get the same key and be refused.
  command(QStringLiteral("trigger Выход"));
  // Allows ten seconds for the exit entry to take effect, then kills the client with the same
  // bound.
  if (!waitForFinished(10000)) {
    kill();
    waitForFinished(10000);
  }
}

void ClientProcess::startClient()
{
  start(QIODevice::ReadWrite);
}

void ClientProcess::command(const QString &line)
{
  write(line.toUtf8() + '\n');
}

bool ClientProcess::hasAnswered(const QByteArray &line) const
{
  // Matches whole lines only, so "done ping" does not match a line such as "done ping x".
  return output.split('\n').contains(line);
}

bool ClientProcess::waitForAnswer(const QByteArray &line, int timeoutMs)
{
  return QTest::qWaitFor([&] { return hasAnswered(line); }, timeoutMs);
}
