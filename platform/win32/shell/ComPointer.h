#pragma once
// One reference to a COM object, released with the pointer. Include after <windows.h>.

#include <unknwn.h>

#include <utility>

namespace platform::win32 {

template <class Interface>
class ComPointer {
public:
    ComPointer() = default;
    // Takes over a reference the caller holds.
    explicit ComPointer(Interface* held) : p_(held) {}
    ComPointer(const ComPointer& other) : p_(other.p_)
    {
        if (p_)
            p_->AddRef();
    }
    ComPointer(ComPointer&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPointer& operator=(ComPointer other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPointer() { Reset(); }

    void Reset()
    {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }
    Interface* Get() const { return p_; }
    Interface* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a call that hands out a new reference.
    Interface** Out()
    {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    template <class Other>
    ComPointer<Other> As(REFIID iid) const
    {
        ComPointer<Other> other;
        if (p_)
            p_->QueryInterface(iid, other.OutVoid());
        return other;
    }

private:
    Interface* p_ = nullptr;
};

} // namespace platform::win32
