/*
 * Keeps up to N elements in an inline byte array and, once that fills, moves them to a malloc'd
 * heap buffer that grows by doubling. A null heap_ means the inline array is in use, and capacity_
 * is only read while heap_ is set. Elements are copied with memcpy and never destroyed, which the
 * trivially-copyable assertion allows. Moving hands over the heap buffer, or copies the inline
 * bytes when there is none.
 */
#pragma once
// A vector for trivially copyable elements that keeps its first N elements
// inline, so the common short lists of the hot path never allocate.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace tezu::util {

template <typename T, std::size_t N>
class small_vector {
    static_assert(std::is_trivially_copyable_v<T>, "small_vector holds trivially copyable values only");
    static_assert(N > 0, "small_vector needs an inline capacity");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    small_vector() noexcept = default;
    small_vector(std::initializer_list<T> init) { append(init.begin(), init.size()); }
    small_vector(const small_vector& other) { append(other.data(), other.size_); }
    small_vector(small_vector&& other) noexcept { steal(other); }
    // Size drops to 0 but any heap buffer stays, so append reuses it and only grows when other
    // holds more than the current capacity.
    small_vector& operator=(const small_vector& other) {
        if (this != &other) {
            size_ = 0;
            append(other.data(), other.size_);
        }
        return *this;
    }
    small_vector& operator=(small_vector&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~small_vector() { release(); }

    // Checking heap_ on each access means the inline array can't be addressed after moving to the
    // heap.
    T* data() noexcept { return heap_ ? heap_ : reinterpret_cast<T*>(inline_); }
    const T* data() const noexcept { return heap_ ? heap_ : reinterpret_cast<const T*>(inline_); }
    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return heap_ ? capacity_ : N; }
    bool empty() const noexcept { return size_ == 0; }
    bool is_inline() const noexcept { return heap_ == nullptr; }

    T& operator[](size_type i) noexcept { return data()[i]; }
    const T& operator[](size_type i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[size_ - 1]; }
    const T& back() const noexcept { return data()[size_ - 1]; }

    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }

    // Inline but for the growth, so a push into spare room is a store.
    [[gnu::always_inline]] void push_back(const T& value) {
        if (size_ == capacity()) [[unlikely]] {
            push_back_growing(value);
            return;
        }
        data()[size_++] = value;
    }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        push_back(T{static_cast<Args&&>(args)...});
        return back();
    }
    void pop_back() noexcept { --size_; }
    void clear() noexcept { size_ = 0; }
    void reserve(size_type wanted) {
        if (wanted > capacity()) grow(wanted);
    }
    // When shrinking, reserve does nothing and the loop never runs. From size 2, resize(5) fills
    // indices 2 to 4; from size 5, resize(2) just sets size_ to 2.
    void resize(size_type count, const T& fill = T{}) {
        reserve(count);
        for (size_type i = size_; i < count; ++i) data()[i] = fill;
        size_ = count;
    }
    // Removes the element at `pos`, keeping the order of the rest.
    iterator erase(iterator pos) noexcept {
        T* d = data();
        size_type i = static_cast<size_type>(pos - d);
        std::memmove(static_cast<void*>(d + i), d + i + 1, (size_ - i - 1) * sizeof(T));
        --size_;
        return d + i;
    }
    void truncate(size_type count) noexcept {
        if (count < size_) size_ = count;
    }

private:
    void append(const T* src, size_type count) {
        reserve(size_ + count);
        if (count) std::memcpy(static_cast<void*>(data() + size_), src, count * sizeof(T));
        size_ += count;
    }
    [[gnu::noinline]] void push_back_growing(const T& value) {
        T copy = value;  // value may live inside the buffer that grows
        grow(size_ + 1);
        data()[size_++] = copy;
    }
    // The new capacity is double the old one, or wanted if that is larger. With N = 4 and the
    // array full, a push gives 8, while reserve(20) gives 20. The old heap buffer is freed only
    // after the copy; when it was inline, heap_ is null and free does nothing.
    void grow(size_type wanted) {
        size_type cap = capacity() * 2;
        if (cap < wanted) cap = wanted;
        T* fresh = static_cast<T*>(std::malloc(cap * sizeof(T)));
        if (!fresh) throw std::bad_alloc();
        if (size_) std::memcpy(static_cast<void*>(fresh), data(), size_ * sizeof(T));
        std::free(heap_);
        heap_ = fresh;
        capacity_ = cap;
    }
    // Leaves the object empty and inline. The destructor uses it, and move assignment runs it
    // before steal so that no heap buffer is lost.
    void release() noexcept {
        std::free(heap_);
        heap_ = nullptr;
        capacity_ = 0;
        size_ = 0;
    }
    // This object must not hold a heap buffer, since heap_ is only overwritten. The source ends up
    // empty and inline, so its destructor frees nothing.
    void steal(small_vector& other) noexcept {
        size_ = other.size_;
        if (other.heap_) {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            other.heap_ = nullptr;
            other.capacity_ = 0;
        } else if (size_) {
            std::memcpy(static_cast<void*>(inline_), other.inline_, size_ * sizeof(T));
        }
        other.size_ = 0;
    }

    T* heap_ = nullptr;
    size_type size_ = 0;
    size_type capacity_ = 0;
    // Raw bytes aligned for T. Only the first size_ elements are ever written or read.
    alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace tezu::util
