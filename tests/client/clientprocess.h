#ifndef VELMOVPN_CLIENTPROCESS_H
#define VELMOVPN_CLIENTPROCESS_H

#include <QProcess>
#include <QTemporaryDir>

// A home of its own for real client processes: temporary HOME, configuration directory and
// TMPDIR. Qt keeps the key files of the single-instance guard's named objects in TMPDIR, so
// clients in one sandbox see each other and nothing outside it.
class ClientSandbox {
 public:
  ClientSandbox();

  bool isValid() const { return root.isValid(); }
  QString home() const { return root.path(); }
  QString configDir() const { return root.path() + QStringLiteral("/config"); }
  QString tmpDir() const { return root.path() + QStringLiteral("/tmp"); }
  // Points the client at a manager port, before it starts.
  void setManagerPort(quint16 port) const;
  QProcessEnvironment environment() const;

 private:
  QTemporaryDir root;
};

// <build>/bin/velmovpn on the offscreen platform with the test driver plugin on its standard
// input (see driver/). Ended through its exit entry on destruction if it still runs.
class ClientProcess : public QProcess {
  Q_OBJECT
 public:
  explicit ClientProcess(const ClientSandbox &sandbox, QObject *parent = nullptr);
  ~ClientProcess() override;

  void startClient();
  void command(const QString &line);
  // Waits until the driver has answered `line` (for example "ready" or "done ping").
  bool waitForAnswer(const QByteArray &line, int timeoutMs = 30000);
  bool hasAnswered(const QByteArray &line) const;

  QByteArray output;
};

#endif
