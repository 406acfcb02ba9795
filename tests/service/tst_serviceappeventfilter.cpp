/*
 * Calls the single ServiceAppEventFilter instance directly with a hand-built MSG and checks which
 * native events it consumes. The rows show that only message 0x16 with bit 31 of lParam set is
 * consumed, whatever other lParam bits are set, under either Windows event type name. A zero
 * lParam, another message or a non-Windows event type pass through. A consumed event sets *result
 * to 1; otherwise result stays 0.
 */
#include "windowmessage.h"
#include "serviceappeventfilter.h"

#include <QtTest>

class TestServiceAppEventFilter : public QObject {
  Q_OBJECT
 private slots:
  void consumesOnlyLogoff_data();
  void consumesOnlyLogoff();
};

void TestServiceAppEventFilter::consumesOnlyLogoff_data()
{
  QTest::addColumn<QByteArray>("eventType");
  QTest::addColumn<uint>("message");
  QTest::addColumn<qint64>("lParam");
  QTest::addColumn<bool>("consumed");
  QTest::newRow("logoff") << QByteArray("windows_generic_MSG") << 0x16u << qint64(0x80000000)
                          << true;
  QTest::newRow("logoff with more bits")
      << QByteArray("windows_dispatcher_MSG") << 0x16u << qint64(0x80000001) << true;
  QTest::newRow("shutdown") << QByteArray("windows_generic_MSG") << 0x16u << qint64(0) << false;
  QTest::newRow("other message") << QByteArray("windows_generic_MSG") << 0x11u << qint64(0x80000000)
                                 << false;
  QTest::newRow("not a platform message")
      << QByteArray("xcb_generic_event_t") << 0x16u << qint64(0x80000000) << false;
}

void TestServiceAppEventFilter::consumesOnlyLogoff()
{
  QFETCH(QByteArray, eventType);
  QFETCH(uint, message);
  QFETCH(qint64, lParam);
  QFETCH(bool, consumed);
  MSG msg = {};
  msg.message = message;
  msg.lParam = lParam;
  long result = 0;
  QCOMPARE(ServiceAppEventFilter::instance()->nativeEventFilter(eventType, &msg, &result),
           consumed);
  QCOMPARE(result, consumed ? 1L : 0L);
  // Repeated calls to instance() return the same object.
  QCOMPARE(ServiceAppEventFilter::instance(), ServiceAppEventFilter::instance());
}

QTEST_GUILESS_MAIN(TestServiceAppEventFilter)
#include "tst_serviceappeventfilter.moc"
