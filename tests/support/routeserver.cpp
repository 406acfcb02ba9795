/*
 * Runs nginx in the foreground from a temporary directory as a server on a free loopback port.
 * Files under /config/ are served behind basic authentication, and every other path answers 404.
 * start() checks the directory and the nginx binary, then tries up to three free ports. Each
 * attempt writes the configuration and password file, launches nginx and polls until the port
 * accepts connections or nginx exits. setDocument places the files to serve, accessLog reads the
 * requests nginx recorded, and stop() or the destructor ends the process.
 */
#include "routeserver.h"

#include "testpaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

const QString RouteServer::User = QStringLiteral("kqqmhni");
const QString RouteServer::Password = QStringLiteral("strdafj");

namespace {

const char NginxProgram[] = "/usr/sbin/nginx";
const int StartTimeoutMs = 10000;
const int StopTimeoutMs = 10000;

bool writeFile(const QString &path, const QByteArray &content)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(content) == content.size();
}

// nginx's RFC 2307 "{SSHA}" scheme: base64 of SHA-1(password + salt) followed by the salt.
QByteArray htpasswdLine(const QString &user, const QString &password)
{
  const QByteArray salt = QByteArrayLiteral("velmo-salt");
  const QByteArray digest =
      QCryptographicHash::hash(password.toUtf8() + salt, QCryptographicHash::Sha1);
  // The line holds the user, the {SSHA} tag and the base64 of the 20-byte digest followed by the
  // salt, so the salt can be split off after decoding.
  return user.toUtf8() + ":{SSHA}" + (digest + salt).toBase64() + '\n';
}

// As root nginx would switch to an unprivileged user that may not read the temporary
// directory; naming the current user keeps it who it is.
QByteArray userDirective()
{
  // Only a root process gets the directive; for any other user an empty string leaves the
  // configuration as it is.
  if (geteuid() != 0)
    return QByteArray();
  const passwd *entry = getpwuid(geteuid());
  if (!entry)
    return QByteArray();
  return QByteArray("user ") + QByteArray(entry->pw_name) + ";\n";
}

bool acceptsConnections(quint16 port)
{
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, port);
  // The 200 ms limit keeps each poll in startOn short; a failure here only means nginx is not
  // listening yet.
  return probe.waitForConnected(200);
}

}  // namespace

RouteServer::RouteServer()
{
  nginx.setProgram(QLatin1String(NginxProgram));
}

RouteServer::~RouteServer()
{
  stop();
}

bool RouteServer::start()
{
  if (!dir.isValid()) {
    error = QStringLiteral("no temporary directory: %1").arg(dir.errorString());
    return false;
  }
  if (!QFile::exists(QLatin1String(NginxProgram))) {
    error = QStringLiteral("%1 is missing: install the Debian package nginx").arg(NginxProgram);
    return false;
  }
  // The port was free when the OS handed it out; another process may take it before nginx
  // binds it, so a few fresh ones are tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOn(TestPaths::freePort()))
      return true;
  }
  return false;
}

quint16 RouteServer::port() const
{
  return listenPort;
}

QString RouteServer::address() const
{
  return QStringLiteral("127.0.0.1:%1").arg(listenPort);
}

void RouteServer::setDocument(const QString &name, const QByteArray &body)
{
  QDir().mkpath(path(QStringLiteral("www/config")));
  writeFile(path(QStringLiteral("www/config/") + name), body);
}

QString RouteServer::errorString() const
{
  return error;
}

QStringList RouteServer::accessLog() const
{
  QFile file(path(QStringLiteral("access.log")));
  if (!file.open(QIODevice::ReadOnly))
    return QStringList();
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool RouteServer::startOn(quint16 candidate)
{
  // The files are rewritten for each candidate because the port is part of nginx.conf.
  if (!writeFiles(candidate)) {
    error = QStringLiteral("cannot write the nginx configuration in %1").arg(dir.path());
    return false;
  }
  nginx.setArguments({QStringLiteral("-p"), dir.path() + QLatin1Char('/'), QStringLiteral("-c"),
                      path(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                      path(QStringLiteral("error.log"))});
  // Merging the channels lets the failure message below include whatever nginx printed on either
  // stream.
  nginx.setProcessChannelMode(QProcess::MergedChannels);
  nginx.start();
  if (!nginx.waitForStarted(StartTimeoutMs)) {
    error = QStringLiteral("nginx did not start: %1").arg(nginx.errorString());
    return false;
  }
  // The wait also ends when nginx exits, so a failed bind does not use up the whole start timeout;
  // the state is checked again after it.
  const bool listening = QTest::qWaitFor(
      [&] { return nginx.state() != QProcess::Running || acceptsConnections(candidate); },
      StartTimeoutMs);
  if (listening && nginx.state() == QProcess::Running) {
    listenPort = candidate;
    return true;
  }
  // Ends an nginx that runs but never listened, so the next attempt starts from a stopped process.
  stop();
  QFile log(path(QStringLiteral("error.log")));
  log.open(QIODevice::ReadOnly);
  error = QStringLiteral("nginx did not listen on port %1: %2 %3")
              .arg(candidate)
              .arg(QString::fromLocal8Bit(nginx.readAll()), QString::fromLocal8Bit(log.readAll()));
  return false;
}

bool RouteServer::writeFiles(quint16 candidate)
{
  const QString root = dir.path();
  // Every %1 takes the directory path and %2 the port. daemon off and master_process off keep a
  // single nginx process in the foreground, which QProcess can wait on and terminate.
  const QByteArray conf =
      userDirective() + QStringLiteral(
                            "daemon off;\n"
                            "master_process off;\n"
                            "worker_processes 1;\n"
                            "pid %1/nginx.pid;\n"
                            "lock_file %1/nginx.lock;\n"
                            "error_log %1/error.log warn;\n"
                            "events { worker_connections 64; }\n"
                            "http {\n"
                            "  log_format velmo '$remote_user \"$request\" $status';\n"
                            "  access_log %1/access.log velmo;\n"
                            "  client_body_temp_path %1/temp/body;\n"
                            "  proxy_temp_path %1/temp/proxy;\n"
                            "  fastcgi_temp_path %1/temp/fastcgi;\n"
                            "  uwsgi_temp_path %1/temp/uwsgi;\n"
                            "  scgi_temp_path %1/temp/scgi;\n"
                            "  default_type application/json;\n"
                            "  server {\n"
                            "    listen 127.0.0.1:%2;\n"
                            "    root %1/www;\n"
                            "    location /config/ {\n"
                            "      auth_basic \"route lists\";\n"
                            "      auth_basic_user_file %1/htpasswd;\n"
                            "    }\n"
                            "    location / { return 404; }\n"
                            "  }\n"
                            "}\n")
                            .arg(root, QString::number(candidate))
                            .toUtf8();
  // The temp parent and the document root must exist before nginx starts; the chain stops at the
  // first step that fails.
  return QDir().mkpath(path(QStringLiteral("temp"))) &&
         QDir().mkpath(path(QStringLiteral("www/config"))) &&
         writeFile(path(QStringLiteral("htpasswd")), htpasswdLine(User, Password)) &&
         writeFile(path(QStringLiteral("nginx.conf")), conf);
}

void RouteServer::stop()
{
  // Returns at once when nginx never started or has already ended, which lets the destructor and
  // startOn call it in any state.
  if (nginx.state() == QProcess::NotRunning)
    return;
  nginx.terminate();
  if (!nginx.waitForFinished(StopTimeoutMs)) {
    nginx.kill();
    nginx.waitForFinished(StopTimeoutMs);
  }
}

QString RouteServer::path(const QString &name) const
{
  return dir.filePath(name);
}
