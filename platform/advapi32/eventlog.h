#ifndef VELMOVPN_EVENTLOG_H
#define VELMOVPN_EVENTLOG_H

#include "advapi32.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The application event log: one JSON object per line in the state directory. The stand-in's
// own service control manager reports there too, as the platform's does (ids 7035 and 7036).
namespace EventLog {

QString path();
bool append(const QString &source, WORD type, WORD category, DWORD eventId,
            const QStringList &strings, const QByteArray &data = QByteArray());
void controlSent(const QString &serviceName, DWORD control);
void stateEntered(const QString &serviceName, DWORD state);

}  // namespace EventLog

#endif
