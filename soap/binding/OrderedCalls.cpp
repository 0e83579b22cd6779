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

    Response wait()
    {
        if (!m_done) {
            QEventLoop loop;
            m_wait = &loop;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            m_wait = nullptr;
        }
        // Outside the reply's signals: its buffers go now, not when the event loop gets round to it.
        if (m_operation)
            m_operation->releaseConnection();
        m_operation.reset();
        return std::move(m_response);
    }

private:
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation> m_operation;
    Response m_response;
    bool m_done = false;
    QEventLoop* m_wait = nullptr;
};

OrderedCalls::~OrderedCalls()
{
    dropAll();
}

void OrderedCalls::start(const Starter& call)
{
    auto delegate = std::make_shared<Call>();
    m_calls.push_back(delegate);
    call(delegate);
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
