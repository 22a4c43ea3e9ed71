#pragma once
// Typed messages posted to the thread that owns a window.
//
// A window owns a Mailbox, made on its own thread and bound to that thread's
// GLib main context. Any thread may hold a MailboxRef and post to it. Messages
// reach the handler on the owner thread in the order in which they were
// posted. A post to a mailbox that has been closed (its window is gone) fails
// and leaves the message, payload included, with the sender: payloads are
// moved on success only, never shared.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

typedef struct _GMainContext GMainContext;

namespace platform {

// A move-only owner of one value of any type.
class Payload {
public:
    Payload() = default;
    template <class T>
    static Payload Make(T value) {
        Payload p;
        p.m_holder = std::make_unique<Holder<T>>(std::move(value));
        return p;
    }
    Payload(Payload&&) noexcept = default;
    Payload& operator=(Payload&&) noexcept = default;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    explicit operator bool() const { return m_holder != nullptr; }
    // The held value when it is of type T, else null.
    template <class T>
    T* Get() {
        if (!m_holder || m_holder->Type() != typeid(T)) return nullptr;
        return &static_cast<Holder<T>*>(m_holder.get())->value;
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual const std::type_info& Type() const = 0;
    };
    template <class T>
    struct Holder final : Base {
        explicit Holder(T v) : value(std::move(v)) {}
        const std::type_info& Type() const override { return typeid(T); }
        T value;
    };
    std::unique_ptr<Base> m_holder;
};

// One window message: id (the WM_APP numbering of the window that receives
// it, or a command id), two integer parameters and an optional payload.
struct Message {
    uint32_t id = 0;
    int64_t wparam = 0;
    int64_t lparam = 0;
    Payload payload;
};

class Mailbox;

// A handle that any thread may copy and post through. It does not keep the
// window alive.
class MailboxRef {
public:
    MailboxRef() = default;
    // Queues the message for the owner thread. Returns true when queued, and
    // then `msg` is left empty. Returns false when the mailbox is closed or
    // this handle is empty; `msg` is then unchanged and its payload still the
    // caller's.
    bool Post(Message& msg) const;
    bool Post(Message&& msg) const { return Post(msg); }
    bool Post(uint32_t id, int64_t wparam = 0, int64_t lparam = 0) const {
        Message m{id, wparam, lparam, {}};
        return Post(m);
    }
    explicit operator bool() const { return static_cast<bool>(m_state); }

    struct State;  // shared between the mailbox and its handles

private:
    friend class Mailbox;
    explicit MailboxRef(std::shared_ptr<State> s) : m_state(std::move(s)) {}
    std::shared_ptr<State> m_state;
};

class Mailbox {
public:
    using Handler = std::function<void(Message&)>;
    // Binds to `context` (null: the thread-default context, else the global
    // default). The handler runs on the thread that iterates that context.
    explicit Mailbox(Handler handler, GMainContext* context = nullptr);
    ~Mailbox();  // closes; queued messages are dropped with their payloads
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    MailboxRef Ref() const { return MailboxRef(m_state); }
    // After Close every post fails. Safe to call twice.
    void Close();

private:
    std::shared_ptr<MailboxRef::State> m_state;
};

}  // namespace platform
