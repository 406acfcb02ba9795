/*
 * Tests Frame::encode and FrameReader::read, which wrap text in a length-prefixed block and take
 * it out again. A frame is a 4-byte big-endian block length, then a header padded with zeros to
 * Frame::HeaderSize, then the text as UTF-8. Frames are read from a byte buffer or straight from a
 * socket. A frame whose bytes have not all arrived stays in place until the rest comes, and a
 * length over Frame::MaxBlockSize is refused without consuming anything. The header's fileType
 * decides whether a frame is a message.
 */
#include "frame.h"

#include <QDataStream>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

namespace {

QByteArray block(const QByteArray &header, const QByteArray &body = QByteArray())
{
  QByteArray padded = header;
  // The header must be no longer than HeaderSize; the zeros make the block's header exactly
  // HeaderSize bytes.
  padded.append(QByteArray(Frame::HeaderSize - header.size(), '\0'));
  return padded + body;
}

QByteArray lengthPrefixed(const QByteArray &blockBytes)
{
  QByteArray frame(4, '\0');
  // The prefix counts only the block, not its own four bytes.
  qToBigEndian(quint32(blockBytes.size()), frame.data());
  return frame + blockBytes;
}

QList<ReceivedFrame> readAll(QByteArray *buffer)
{
  QList<ReceivedFrame> frames;
  ReceivedFrame frame;
  // Stops at the first frame that is incomplete or refused, leaving that frame's bytes in the
  // buffer.
  while (FrameReader::read(buffer, &frame) == FrameReader::Ready)
    frames.append(frame);
  return frames;
}

}  // namespace

class TestFrame : public QObject {
  Q_OBJECT
 private slots:
  void encodesCredentialRequestByteForByte();
  void encodesSizeInUtf16Units_data();
  void encodesSizeInUtf16Units();
  void matchesDataStreamByteArray();
  void readsEveryFrameOnceWhateverTheCuts();
  void typeRule_data();
  void typeRule();
  void emptyAndNullBlocksAreDropped();
  void capsAnnouncedBlockSize();
  void readsFramesFromSocketBuffer();
};

void TestFrame::encodesCredentialRequestByteForByte()
{
  const QString text = QStringLiteral(R"({"action":"need_cred","msg_id":7})");
  QCOMPARE(text.size(), 33);
  const QByteArray frame = Frame::encode(text);
  // 165 is 4 length bytes plus 128 header bytes plus 33 body bytes, and the prefix 0xA1 (161)
  // counts the last two. The 43-byte header is followed by 85 zeros to fill its 128 bytes.
  QCOMPARE(frame.size(), 165);
  QCOMPARE(frame.left(4), QByteArray::fromHex("000000A1"));
  const QByteArray header("fileType:message,fileName:null,fileSize:33;");
  QCOMPARE(header.size(), 43);
  QCOMPARE(frame.mid(4, 43), header);
  QCOMPARE(frame.mid(47, 85), QByteArray(85, '\0'));
  QCOMPARE(frame.mid(132), text.toUtf8());
}

void TestFrame::encodesSizeInUtf16Units_data()
{
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("size");
  QTest::addColumn<int>("bodyBytes");
  QTest::newRow("empty") << QString() << 0 << 0;
  QTest::newRow("e acute") << QStringLiteral("\u00e9") << 1 << 2;
  QTest::newRow("outside BMP") << QString::fromUcs4(U"\U0001F512") << 2 << 4;
  QTest::newRow("cyrillic") << QStringLiteral("Подключено") << 10 << 20;
}

void TestFrame::encodesSizeInUtf16Units()
{
  QFETCH(QString, text);
  QFETCH(int, size);
  QFETCH(int, bodyBytes);
  const QByteArray frame = Frame::encode(text);
  // fileSize counts UTF-16 units while the body holds UTF-8. The lock sign outside the BMP gives
  // fileSize 2 and a 4-byte body, so its frame is 132 + 4 bytes.
  QCOMPARE(frame.size(), 132 + bodyBytes);
  QCOMPARE(qFromBigEndian<quint32>(frame.constData()), quint32(128 + bodyBytes));
  const QByteArray header =
      "fileType:message,fileName:null,fileSize:" + QByteArray::number(size) + ";";
  QCOMPARE(frame.mid(4, Frame::HeaderSize), block(header));

  QByteArray buffer = frame;
  const QList<ReceivedFrame> frames = readAll(&buffer);
  QCOMPARE(frames.size(), 1);
  QVERIFY(frames.first().isMessage());
  QCOMPARE(frames.first().text, text);
  // Decoding gives back the text and consumes the whole frame.
  QVERIFY(buffer.isEmpty());
}

void TestFrame::matchesDataStreamByteArray()
{
  // The peer's original reader is a QDataStream of version 18 reading one QByteArray.
  const QString text = QStringLiteral(R"({"action":"status","msg_id":12,"status1":"Connected"})");
  QByteArray frame = Frame::encode(text);
  QDataStream in(frame);
  in.setVersion(QDataStream::Qt_5_12);
  QByteArray blockBytes;
  in >> blockBytes;
  QCOMPARE(in.status(), QDataStream::Ok);
  // QDataStream reads the prefix as a QByteArray length, so it takes exactly the block and leaves
  // nothing behind.
  QVERIFY(in.atEnd());
  QCOMPARE(blockBytes, frame.mid(4));
}

void TestFrame::readsEveryFrameOnceWhateverTheCuts()
{
  const QStringList texts = {QStringLiteral("first"), QString(), QStringLiteral("третий \u00e9")};
  QByteArray stream;
  for (const QString &text : texts)
    stream += Frame::encode(text);
  stream += lengthPrefixed(block("fileType:other"));  // dropped by callers, still consumed

  // Every split point from 0 to the whole length is tried: the first part is read, the rest is
  // appended and read again. Each time the four frames must come out once each with nothing left
  // over, and the empty text still makes a frame of its own.
  for (int cut = 0; cut <= stream.size(); ++cut) {
    QByteArray buffer = stream.left(cut);
    QList<ReceivedFrame> frames = readAll(&buffer);
    buffer += stream.mid(cut);
    frames += readAll(&buffer);
    QVERIFY2(buffer.isEmpty(), qPrintable(QStringLiteral("cut at %1").arg(cut)));
    QCOMPARE(frames.size(), 4);
    for (int i = 0; i < texts.size(); ++i)
      QCOMPARE(frames.at(i).text, texts.at(i));
    QCOMPARE(frames.at(3).type, QStringLiteral("other"));
  }
}

void TestFrame::typeRule_data()
{
  QTest::addColumn<QByteArray>("header");
  QTest::addColumn<QString>("type");
  QTest::newRow("standard") << QByteArray("fileType:message,fileName:null,fileSize:3;")
                            << QStringLiteral("message");
  // The type is the text after the first colon, up to the next comma or colon, whatever the key
  // before it. Matching "message" is case-sensitive, a leading comma or a missing colon gives an
  // empty type, and the header is read only up to its first zero byte.
  QTest::newRow("other key in front") << QByteArray("kind:message,x") << QStringLiteral("message");
  QTest::newRow("extra colon after")
      << QByteArray("fileType:message:more,fileName:null") << QStringLiteral("message");
  QTest::newRow("capital M") << QByteArray("fileType:Message,fileName:null")
                             << QStringLiteral("Message");
  QTest::newRow("starts with comma") << QByteArray(",fileType:message") << QString();
  QTest::newRow("no colon") << QByteArray("fileTypemessage") << QString();
  QTest::newRow("empty") << QByteArray() << QString();
  QTest::newRow("after first zero ignored")
      << QByteArray("fileType:message\0,x:y", 21) << QStringLiteral("message");
  QTest::newRow("zero inside the word")
      << QByteArray("fileType:mess\0age", 17) << QStringLiteral("mess");
}

void TestFrame::typeRule()
{
  QFETCH(QByteArray, header);
  QFETCH(QString, type);
  QByteArray buffer = lengthPrefixed(block(header, "body"));
  const QList<ReceivedFrame> frames = readAll(&buffer);
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames.first().type, type);
  QCOMPARE(frames.first().isMessage(), type == QLatin1String("message"));
}

void TestFrame::emptyAndNullBlocksAreDropped()
{
  // FFFFFFFF (QDataStream's length for a null array) and a zero length announce no block bytes,
  // and the 100-byte block is shorter than a header. Each of the three still comes out as a frame
  // that is not a message and has no text, and reading goes on to "next".
  QByteArray buffer = QByteArray::fromHex("FFFFFFFF") + QByteArray(4, '\0') +
                      lengthPrefixed(QByteArray(100, 'x')) + Frame::encode(QStringLiteral("next"));
  const QList<ReceivedFrame> frames = readAll(&buffer);
  QCOMPARE(frames.size(), 4);
  for (int i = 0; i < 3; ++i) {
    QVERIFY(!frames.at(i).isMessage());
    QVERIFY(frames.at(i).text.isEmpty());
  }
  QCOMPARE(frames.at(3).text, QStringLiteral("next"));
}

void TestFrame::capsAnnouncedBlockSize()
{
  QByteArray atLimit(4, '\0');
  qToBigEndian(Frame::MaxBlockSize, atLimit.data());
  ReceivedFrame frame;
  quint32 announced = 0;
  // A length of exactly the limit is allowed, and with no block bytes behind it the read is only
  // incomplete; the announced length is reported either way.
  QCOMPARE(FrameReader::read(&atLimit, &frame, &announced), FrameReader::Incomplete);
  QCOMPARE(announced, Frame::MaxBlockSize);

  QByteArray over(4, '\0');
  qToBigEndian(Frame::MaxBlockSize + 1, over.data());
  QCOMPARE(FrameReader::read(&over, &frame, &announced), FrameReader::Oversize);
  QCOMPARE(announced, Frame::MaxBlockSize + 1);
  // The refused prefix is left in the buffer.
  QCOMPARE(over.size(), 4);

  // A block of exactly the limit is still delivered.
  const QString big(int(Frame::MaxBlockSize) - Frame::HeaderSize, QLatin1Char('a'));
  QByteArray full = Frame::encode(big);
  QCOMPARE(FrameReader::read(&full, &frame), FrameReader::Ready);
  QCOMPARE(frame.text.size(), big.size());
}

void TestFrame::readsFramesFromSocketBuffer()
{
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  QTcpSocket writer;
  writer.connectToHost(QHostAddress::LocalHost, server.serverPort());
  QVERIFY(writer.waitForConnected(5000));
  QVERIFY(server.waitForNewConnection(5000));
  QTcpSocket *reader = server.nextPendingConnection();

  QStringList received;
  // Each readyRead drains every complete frame the socket holds.
  connect(reader, &QTcpSocket::readyRead, this, [&] {
    ReceivedFrame frame;
    while (FrameReader::read(reader, &frame) == FrameReader::Ready)
      received.append(frame.text);
  });

  // Two frames in one segment, then a frame whose first 100 bytes come alone.
  const QByteArray third = Frame::encode(QStringLiteral("three"));
  const QByteArray fourth = Frame::encode(QStringLiteral("four"));
  writer.write(Frame::encode(QStringLiteral("one")) + Frame::encode(QStringLiteral("two")));
  writer.write(third.left(100));
  writer.flush();
  QTRY_COMPARE(received, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
  // The partial frame's 100 bytes stay unread in the socket's own buffer until the rest arrives.
  QTRY_COMPARE(reader->bytesAvailable(), qint64(100));
  writer.write(third.mid(100) + fourth);
  writer.flush();
  QTRY_COMPARE(received.size(), 4);
  // The completed third frame and the fourth arrive in order.
  QCOMPARE(received.mid(2), (QStringList{QStringLiteral("three"), QStringLiteral("four")}));
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
