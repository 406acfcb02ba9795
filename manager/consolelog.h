#ifndef VELMOVPN_CONSOLELOG_H
#define VELMOVPN_CONSOLELOG_H

class QString;

// The manager's only log: one line on standard output per call, timestamped and flushed at once.
void writeLog(const QString &text);

#endif
