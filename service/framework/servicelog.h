#ifndef VELMOVPN_SERVICELOG_H
#define VELMOVPN_SERVICELOG_H

#include <QtGlobal>

class QByteArray;
class QString;

// The service's log files, in the folder PlatformPaths names. They are written only while that
// folder may be used (LogFolder); why it may not is reported once per process to the event log,
// the log itself being no place for it then.
namespace ServiceLog {

// Appends `bytes` to the log file `name`. With a `maxSize`, a file that would grow beyond it
// first becomes the previous file (".1" before the suffix), replacing the one before, so that
// the two together stay within twice that size.
void append(const QString &name, const QByteArray &bytes, qint64 maxSize = 0);
// Sends a refusal found before the service object existed (it names the event source).
void reportRefusal();

}  // namespace ServiceLog

#endif
