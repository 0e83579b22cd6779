#pragma once

#include <memory>

class RuzeDerMessage;

// Takes the records of a long list reply while the reply is parsed, each as soon as it is complete, so
// that the caller can turn it into what it keeps and free it at once, instead of holding every object of
// the reply until the parse has ended. Offered are the items of each list that is a field of the reply
// element itself (the records one level inside such a field: the appointments of a list of
// appointments), in document order.
//
// A taker in scope (see Scope) serves the synchronous calls that its thread makes while it lives, but
// not the calls that timers start while one of them waits.
// Nothing offered counts before the call has succeeded: when the reply then fails to parse, or the
// caller refuses it, what was taken must be dropped.
class ReplyRecordTaker {
public:
    virtual ~ReplyRecordTaker();

    // A reply is about to be parsed: whatever was offered before belongs to another one.
    virtual void parseStarted() = 0;
    // `record` is complete. True takes it: it is then left out of its list.
    virtual bool take(const std::shared_ptr<RuzeDerMessage>& record) = 0;
    // A field of the reply element has been read: `field` is the list whose items were offered since
    // the field before it, as it stands in the reply (without the items taken). A reply that names the
    // same field twice keeps the last one, so the caller finds what it took through the list it reads.
    virtual void fieldEnded(const std::shared_ptr<RuzeDerMessage>& field) = 0;

    // Puts `taker` (null: none) in scope on the calling thread while it lives.
    class Scope {
    public:
        explicit Scope(ReplyRecordTaker* taker);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReplyRecordTaker* m_previous;
    };
    // The taker in scope on the calling thread, or null.
    static ReplyRecordTaker* current();
};
