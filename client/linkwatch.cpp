/*
 * Counts polls sent since the last reply. The third poll with two unanswered, and each one after
 * it, marks the link down again; any reply clears the count.
 */
#include "linkwatch.h"

namespace {

constexpr int PollsWithoutReply = 2;

}  // namespace

LinkWatch::LinkWatch(QObject *parent) : QObject(parent) {}

bool LinkWatch::isUp() const
{
  return up;
}

void LinkWatch::pollSent()
{
  if (unansweredPolls >= PollsWithoutReply)
    markDown(NotAnswering);
  ++unansweredPolls;
}

bool LinkWatch::replyReceived()
{
  unansweredPolls = 0;
  const bool cameBack = !up;
  up = true;
  return cameBack;
}

void LinkWatch::markDown(Reason reason)
{
  up = false;
  emit lost(reason);
}
