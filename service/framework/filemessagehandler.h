#ifndef VELMOVPN_FILEMESSAGEHANDLER_H
#define VELMOVPN_FILEMESSAGEHANDLER_H

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Appends every Qt message of the program to the service log, one line each.
void fileMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

#endif
