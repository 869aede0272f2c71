/*
 * Keeps shared instances in one type-keyed table, so distant code can reach them without passing
 * them along. The free functions put and find forward to the class, and a missing instance makes
 * find throw.
 */
#pragma once

#include <any>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

// One registered instance per type, for the whole run.
class ServiceLocator {
public:
    template <typename T> static void put(std::shared_ptr<T> instance) {
        // The key is the static type T: an instance put as its base is not found under the derived
        // type. A second put replaces the first.
        registry()[std::type_index(typeid(T))] = std::move(instance);
    }

    template <typename T> static std::shared_ptr<T> find() {
        auto& reg = registry();
        auto it = reg.find(std::type_index(typeid(T)));
        if (it == reg.end())
            throw std::logic_error(std::string("no instance registered for ") + typeid(T).name());
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    template <typename T> static bool has() {
        return registry().contains(std::type_index(typeid(T)));
    }

    template <typename T> static void remove() { registry().erase(std::type_index(typeid(T))); }

private:
    static std::unordered_map<std::type_index, std::any>& registry();
};

template <typename T> void put(std::shared_ptr<T> instance) {
    ServiceLocator::put<T>(std::move(instance));
}
template <typename T> std::shared_ptr<T> find() {
    return ServiceLocator::find<T>();
}
