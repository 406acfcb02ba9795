/*
 * Both entry points build the same 10 ms poll timer, parented to the application; each tick passes
 * a visible active modal widget, if there is one, to the answer.
 */
#include "modalanswer.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

QTimer *pollForModals(std::function<void(QWidget *)> answer, bool once)
{
  auto *poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, once] {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    // Stopping first means a one-shot answer runs only once, even if it starts a nested event
    // loop; deleteLater keeps this lambda alive until it returns.
    if (once) {
      poll->stop();
      poll->deleteLater();
    }
    answer(modal);
  });
  poll->start();
  return poll;
}

}  // namespace

QTimer *answerNextModal(std::function<void(QWidget *)> answer)
{
  return pollForModals(std::move(answer), true);
}

QTimer *answerEveryModal(std::function<void(QWidget *)> answer)
{
  return pollForModals(std::move(answer), false);
}
