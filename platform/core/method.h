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
        : object_(object), code_([object, method](Args... args) { (object->*method)(args...); })
    {
    }

    [[nodiscard]] const void *Object() const { return object_; }
    void Clear()
    {
        object_ = nullptr;
        code_ = nullptr;
    }

    void operator()(Args... args) const
    {
        if (code_)
            code_(std::forward<Args>(args)...);
    }

private:
    const void *object_ = nullptr;
    std::function<void(Args...)> code_;
};

} // namespace platform
