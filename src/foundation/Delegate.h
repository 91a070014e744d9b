#pragma once

namespace slib {

// A parameterless callback that can tell whether another one calls the same thing.
class IDelegateVoid {
public:
    virtual ~IDelegateVoid() {}
    virtual bool Equals(const IDelegateVoid* other) const = 0;
    virtual void Invoke() = 0;
};

// Calls a plain function.
class StaticDelegateVoid : public IDelegateVoid {
public:
    typedef void (*Function)();

    explicit StaticDelegateVoid(Function function) : function(function) {}

    // Equal to another static delegate of the same function.
    bool Equals(const IDelegateVoid* other) const override {
        const StaticDelegateVoid* same = dynamic_cast<const StaticDelegateVoid*>(other);
        return same && same->function == function;
    }

    void Invoke() override { function(); }

private:
    Function function;
};

// Calls a member function of one object.
template <class T> class MemberDelegateVoid : public IDelegateVoid {
public:
    typedef void (T::*Method)();

    MemberDelegateVoid(T* object, Method method) : object(object), method(method) {}

    // Equal to another delegate of the same class for the same object and member function.
    bool Equals(const IDelegateVoid* other) const override {
        const MemberDelegateVoid* same = dynamic_cast<const MemberDelegateVoid*>(other);
        return same && same->object == object && same->method == method;
    }

    void Invoke() override { (object->*method)(); }

private:
    T* object;
    Method method;
};

} // namespace slib
