#include "modalanswer.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

void answerNextModal(std::function<void(QWidget *)> answer)
{
  auto *poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    poll->stop();
    poll->deleteLater();
    answer(modal);
  });
  poll->start();
}
