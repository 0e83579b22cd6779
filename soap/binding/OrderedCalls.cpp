#include "OrderedCalls.h"

#include "BasicHttpBinding_RuzeDer5BindingResponse.h"

// The delegate of one call: keeps its response (and the operation, whose reply is freed once the
// response was taken) and ends the wait for it.
class OrderedCalls::Call final : public BasicHttpBinding_RuzeDer5BindingResponseDelegate {
public:
    void operation(BasicHttpBinding_RuzeDer5BindingOperation* operation, const Response& response) override
    {
        m_operation = operation->shared_from_this();
        m_response = response;
        m_done = true;
        if (m_wait)
            m_wait->quit();
    }

    void operationSentRequest(BasicHttpBinding_RuzeDer5BindingOperation*) override
    {
        m_sent = true;
        if (m_wait && m_waitForSent)
            m_wait->quit();
    }

    void waitUntilSent()
    {
        if (!m_sent && !m_done) {
            m_waitForSent = true;
            turnEventLoop();
            m_waitForSent = false;
        }
    }

    Response wait()
    {
        if (!m_done)
            turnEventLoop();
        // Outside the reply's signals: its buffers go now, not when the event loop gets round to it.
        if (m_operation)
            m_operation->releaseConnection();
        m_operation.reset();
        return std::move(m_response);
    }

private:
    // Until the event that ends the wait: timers and posted work run, user input waits.
    void turnEventLoop()
    {
        QEventLoop loop;
        m_wait = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_wait = nullptr;
    }

    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation> m_operation;
    Response m_response;
    bool m_done = false;
    bool m_sent = false;
    bool m_waitForSent = false;
    QEventLoop* m_wait = nullptr;
};

OrderedCalls::~OrderedCalls()
{
    dropAll();
}

void OrderedCalls::start(const Starter& call)
{
    const Delegate delegate = prepare();
    start(delegate, [&] { call(delegate); });
}

OrderedCalls::Delegate OrderedCalls::prepare()
{
    return std::make_shared<Call>();
}

void OrderedCalls::start(const Delegate& prepared, const std::function<void()>& send)
{
    m_calls.push_back(std::static_pointer_cast<Call>(prepared));
    send();
}

void OrderedCalls::waitUntilFirstSent()
{
    m_calls.front()->waitUntilSent();
}

OrderedCalls::Response OrderedCalls::takeFirst()
{
    const std::shared_ptr<Call> first = m_calls.front();
    m_calls.pop_front();
    return first->wait();
}

void OrderedCalls::dropAll()
{
    while (!m_calls.empty())
        takeFirst();
}
