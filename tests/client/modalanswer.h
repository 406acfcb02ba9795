#ifndef VELMOVPN_MODALANSWER_H
#define VELMOVPN_MODALANSWER_H

#include <functional>

class QTimer;
class QWidget;

// Answers the next modal dialog or message box from the event loop, so that a test can open one
// with exec() and still go on. The answer runs once, on the first modal widget that shows up.
// Deleting the returned poll timer withdraws an answer that is no longer wanted.
QTimer *answerNextModal(std::function<void(QWidget *)> answer);

// The same for every modal widget that shows up until the returned timer is deleted; the answer
// must close the widget.
QTimer *answerEveryModal(std::function<void(QWidget *)> answer);

#endif
