#include "filemessagehandler.h"
#include "vpnmansrv.h"

int main(int argc, char *argv[])
{
  qInstallMessageHandler(fileMessageHandler);
  qDebug("started");
  qDebug("%s", argv[0]);
  VPNManSrv service(argc, argv);
  return service.exec();
}
