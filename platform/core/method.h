#pragma once
// A method pointer: code together with the object it is called on. It fires only
// when assigned; calling an unassigned one does nothing.
#include <functional>
#include <utility>

namespace platform {

template <class Signature>
class TMethod;

template <class... Args>
class TMethod<void(Args...)> {
public:
    TMethod() = default;

    template <class T, class Base>
    TMethod(T *object, void (Base::*method)(Args...))
        : code_([object, method](Args... args) { (object->*method)(args...); })
    {
    }

    void Clear() { code_ = nullptr; }

    void operator()(Args... args) const
    {
        if (code_)
            code_(std::forward<Args>(args)...);
    }

private:
    std::function<void(Args...)> code_;
};

} // namespace platform
