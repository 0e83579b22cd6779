#pragma once

#include "BasicHttpBinding_RuzeDer5BindingOperation.h"

#include <QEventLoop>

#include <deque>
#include <functional>
#include <memory>

class BasicHttpBinding_RuzeDer5BindingResponse;

// Asynchronous calls of a binding that run side by side and are taken in the order they were
// started: a caller asks for the next document part while it stores the current one. Each call
// travels on a connection of its own (the binding's access manager opens one per running call) and
// is read and parsed as it completes; takeFirst() waits for the oldest.
//
// Waiting works as in a synchronous call: the calling thread's event loop keeps turning (timers and
// posted work run, user input waits). Everything happens on the calling thread. Calls still running
// when the object goes are waited for, so that none outlives the caller's sequence (a stream is
// closed only after its last read).
class OrderedCalls {
public:
    using Response = std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>;
    using Delegate = std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate>;
    // Starts one asynchronous call that tells `delegate` when it completes, e.g. a binding's
    // ReadStreamPartAsyncUsingParameters.
    using Starter = std::function<void(Delegate delegate)>;

    OrderedCalls() = default;
    ~OrderedCalls();
    OrderedCalls(const OrderedCalls&) = delete;
    OrderedCalls& operator=(const OrderedCalls&) = delete;

    void start(const Starter& call);
    // The delegate for a call that is built now and started later with start(delegate, send): the
    // next part of a write stream is made ready while the one before travels, and sent only after
    // it (the server takes a stream's parts one after the other). A delegate never started is
    // dropped with nothing sent.
    Delegate prepare();
    // Starts `send`, a call built with a delegate from prepare(), as the newest pending one.
    void start(const Delegate& prepared, const std::function<void()>& send);
    // Calls started and not yet taken.
    int pending() const { return int(m_calls.size()); }
    // Waits until the oldest pending call has handed its request body over whole (the server is
    // reading it or working on it), or has completed. At least one call must be pending.
    void waitUntilFirstSent();
    // The response of the oldest call not yet taken, once it has completed. At least one call must
    // be pending.
    Response takeFirst();
    // Waits for every pending call and drops its response.
    void dropAll();

private:
    class Call;
    std::deque<std::shared_ptr<Call>> m_calls;
};
