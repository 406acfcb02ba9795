#ifndef VELMOVPN_CLIENTLOG_H
#define VELMOVPN_CLIENTLOG_H

#include <QObject>

// The client log ~/velmovpn.log: one time-stamped line per request, frame and reply on the link,
// written only when the setting "system/log" is on at start-up.
class ClientLog : public QObject {
  Q_OBJECT

 public:
  explicit ClientLog(QObject *parent = nullptr);

  void logToFile(const QString &text);

 private:
  void readLogSetting();

  bool logEnabled;
};

#endif
