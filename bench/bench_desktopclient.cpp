#include "failure.h"
#include "frame.h"
#include "procstatus.h"
#include "samples.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// A desktop client with its own HOME, configuration and TMPDIR (where its single-instance marks
// are keyed), dialling the given manager port.
class ClientRun {
 public:
  ClientRun(const QTemporaryDir &dir, quint16 managerPort) : tmpDir(dir.path())
  {
    QSettings(dir.filePath(QStringLiteral("config/Corvane/velmovpn.conf")), QSettings::IniFormat)
        .setValue(QStringLiteral("system/port"), managerPort);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }

  ~ClientRun()
  {
    // Only "Выход" ends the client by itself, and a signal leaves its single-instance marks
    // behind: System V semaphores and a segment, which Qt keys with ftok(file, 'Q') on files in
    // TMPDIR. They would outlive the directory, so they are removed here.
    process.kill();
    process.waitForFinished();
    const QFileInfoList files =
        QDir(tmpDir).entryInfoList(QStringList{QStringLiteral("qipc_*")}, QDir::Files);
    for (const QFileInfo &file : files) {
      const key_t key = ::ftok(QFile::encodeName(file.absoluteFilePath()).constData(), 'Q');
      if (key == -1)
        continue;
      const int semaphore = ::semget(key, 1, 0);
      if (semaphore != -1)
        ::semctl(semaphore, 0, IPC_RMID);
      const int segment = ::shmget(key, 0, 0);
      if (segment != -1)
        ::shmctl(segment, IPC_RMID, nullptr);
    }
  }

  void start() { process.start(TestPaths::program(QStringLiteral("velmovpn")), QStringList()); }

  const QString tmpDir;
  QProcess process;
};

// Resident size once it has stopped changing by more than a page or two for a second.
qint64 settledRssKib(qint64 pid)
{
  qint64 previous = -1;
  for (int second = 0; second < 20; ++second) {
    QThread::msleep(1000);
    const qint64 now = ProcStatus::vmRssKib(pid);
    if (previous > 0 && qAbs(now - previous) <= 8)
      return now;
    previous = now;
  }
  return previous;
}

// From the start of the process to the first complete frame on the manager's port. The client
// queues its first status request before it shows the window and the socket sends it only once
// the event loop runs, so this spans start-up, window construction and show().
qint64 startToFirstRequestNs(const QTemporaryDir &dir)
{
  QTcpServer manager;
  manager.listen(QHostAddress::LocalHost, 0);
  ClientRun client(dir, manager.serverPort());
  QEventLoop loop;
  QElapsedTimer clock;
  qint64 elapsed = -1;
  QTcpSocket *peer = nullptr;
  QObject::connect(&manager, &QTcpServer::newConnection, &loop, [&] {
    peer = manager.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, &loop, [&] {
      ReceivedFrame frame;
      if (FrameReader::read(peer, &frame) == FrameReader::Ready && elapsed < 0) {
        elapsed = clock.nsecsElapsed();
        loop.quit();
      }
    });
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  clock.start();
  client.start();
  loop.exec();
  return elapsed;
}

}  // namespace

int main(int argc, char *argv[])
{
  QTemporaryDir dir;
  // The guard's marks are keyed by files in the temporary directory; this process removes them
  // and must look in the same place as the client.
  qputenv("TMPDIR", dir.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  const int runs = qMax(1, app.arguments().value(1, QStringLiteral("20")).toInt());

  Samples startUp;
  for (int i = 0; i < runs + 1; ++i) {
    const qint64 ns = startToFirstRequestNs(dir);
    if (ns < 0)
      return failWith(QStringLiteral("the client sent no request within a minute"));
    // The first start fills the page cache; it is not counted.
    if (i > 0)
      startUp.add(ns);
  }

  qint64 rssKib = -1;
  {
    ClientRun client(dir, TestPaths::freePort());
    client.start();
    if (!client.process.waitForStarted())
      return failWith(QStringLiteral("the client did not start"));
    rssKib = settledRssKib(client.process.processId());
  }

  QTextStream out(stdout);
  out << QStringLiteral("desktop client (offscreen, manager port dead), settled: VmRSS %1 KiB")
             .arg(rssKib)
      << '\n'
      << "desktop client start to its first request (after show(), in the event loop): "
      << startUp.summary() << '\n';
  return 0;
}
