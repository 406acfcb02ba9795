#ifndef VELMOVPN_CLIENTCOMMANDLINE_H
#define VELMOVPN_CLIENTCOMMANDLINE_H

#include <QString>

class QStringList;

// What the command line asks for besides the window: "--help" and "--version" show their text
// and end, without touching a client that is running. Other arguments are left alone, as they
// always were.
namespace ClientCommandLine {

// The text to show instead of starting the window, or an empty text.
QString answer(const QStringList &arguments);
// Shows the text: on standard output, or in a message box on Windows, where a GUI program has no
// console. Returns the program's exit code.
int show(int &argc, char **argv, const QString &text);

}  // namespace ClientCommandLine

#endif
