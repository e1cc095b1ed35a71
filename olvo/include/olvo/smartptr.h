// olvo::smartPtr<T>: the sole owner of one heap object, or for T = char of
// one new[] text (newString, string::cloneText). It deletes what it holds
// when it is destroyed or given another pointer. There is no sharing, no
// count and no transfer between smart pointers; freeze() gives up ownership
// for good: from then on nothing held is ever deleted.
#ifndef OLVO_SMARTPTR_H
#define OLVO_SMARTPTR_H

#include <type_traits>

namespace olvo {

template <class T>
class smartPtr {
public:
    smartPtr() : value(nullptr), freezed(false) {}
    smartPtr(T* p) : value(p), freezed(false) {}
    virtual ~smartPtr() { release(); }

    // Deletes the object held so far (unless frozen), then holds p.
    // Handing back the pointer already held changes nothing.
    virtual void operator=(T* p) {
        if (p == value)
            return;
        destroy();
        value = p;
    }

    virtual T* operator->() { return value; }
    virtual operator T*() const { return value; }
    virtual T* getPtr() { return value; }
    virtual T** getSelfPtr() { return &value; }

    // Gives up ownership for good and returns the object, which the caller
    // owns from now on.
    virtual T* freeze() {
        freezed = true;
        return value;
    }

    smartPtr(const smartPtr&) = delete;
    smartPtr& operator=(const smartPtr&) = delete;

protected:
    virtual void release() { destroy(); }

    T* value;
    bool freezed;

private:
    void destroy() {
        if (value == nullptr || freezed)
            return;
        if constexpr (std::is_same<typename std::remove_cv<T>::type, char>::value ||
                      std::is_same<typename std::remove_cv<T>::type, unsigned char>::value)
            delete[] value;
        else
            delete value;
    }
};

} // namespace olvo

#endif // OLVO_SMARTPTR_H
