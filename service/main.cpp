#include "argumentvector.h"
#include "filemessagehandler.h"
#include "vpnmansrv.h"

#include <QDebug>

int main(int argc, char *argv[])
{
  qInstallMessageHandler(fileMessageHandler);
  qDebug("started");
  // The program path whole, as the wide command line has it on Windows, whatever the code page.
  qDebug().noquote() << ArgumentVector::decode(argc, argv).value(0);
  VPNManSrv service(argc, argv);
  return service.exec();
}
