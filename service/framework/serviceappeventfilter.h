#ifndef VELMOVPN_SERVICEAPPEVENTFILTER_H
#define VELMOVPN_SERVICEAPPEVENTFILTER_H

#include <QAbstractNativeEventFilter>

// Keeps a user's logoff from ending the service's application: the platform sends every
// process the end-of-session message when a user logs off, services included.
class ServiceAppEventFilter : public QAbstractNativeEventFilter {
 public:
  static ServiceAppEventFilter *instance();

  bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
};

#endif
