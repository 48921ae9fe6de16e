#pragma once
// Managed state: exactly one value per type for the whole run. Registration happens before
// the application runs; lookups are safe from any thread afterwards.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/core/result.h"

namespace harrowdeck::fw {

std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
public:
    // Refuses a second value of a type it already holds, naming the type.
    template <class T>
    Status manage(std::shared_ptr<T> value) {
        std::lock_guard guard(mutex_);
        auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
        if (!inserted)
            return make_error("state for type '" + demangled_type_name(typeid(T)) + "' is already being managed");
        order_.push_back(demangled_type_name(typeid(T)));
        return {};
    }

    template <class T>
    T* try_get() const {
        std::lock_guard guard(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Type names in registration order.
    std::vector<std::string> registration_order() const {
        std::lock_guard guard(mutex_);
        return order_;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
    std::vector<std::string> order_;
};

}  // namespace harrowdeck::fw
