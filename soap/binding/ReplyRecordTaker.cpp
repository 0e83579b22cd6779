/*
 * A thread-local pointer holds the taker in scope; each Scope restores the one it replaced, so
 * nested scopes unwind in order.
 */
#include "ReplyRecordTaker.h"

namespace {

thread_local ReplyRecordTaker* currentTaker = nullptr;

} // namespace

ReplyRecordTaker::~ReplyRecordTaker() = default;

ReplyRecordTaker::Scope::Scope(ReplyRecordTaker* taker)
    : m_previous(currentTaker)
{
    currentTaker = taker;
}

ReplyRecordTaker::Scope::~Scope()
{
    currentTaker = m_previous;
}

ReplyRecordTaker* ReplyRecordTaker::current()
{
    return currentTaker;
}
