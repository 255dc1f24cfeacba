// What a factory returns: the object it made, or why it could not make it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

template <class T>
struct Made {
    // Made: `return std::make_unique<X>(...);`, X being T or derived from it
    // (a sink handed out as its interface).
    template <class U>
    Made(std::unique_ptr<U> made) : value(std::move(made))
    {
    }
    template <class U>
    Made(Made<U>&& other) : value(std::move(other.value)), error(std::move(other.error))
    {
    }
    // Not made: `return {nullptr, "why"};`.
    Made(std::nullptr_t, std::string why) : error(std::move(why)) {}

    explicit operator bool() const { return value != nullptr; }

    std::unique_ptr<T> value;  // nothing when it could not be made
    std::string error;         // the reason for the user, when value is nothing
};
