// An allocator whose containers grow without clearing the new elements, for
// byte buffers that a read fills right after they grow (a cleared 64 KiB
// buffer per opened recording is measurable in a batch of small files).
// Elements are default-initialised: only for trivial types that the caller
// writes before reading.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace qtx {

template <class T>
class UninitializedAllocator : public std::allocator<T> {
    static_assert(std::is_trivial_v<T>, "only trivial elements may stay uninitialised");

public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() noexcept = default;
    template <class U>
    explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    // Value-initialisation (what resize asks for) becomes default-initialisation.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace qtx
