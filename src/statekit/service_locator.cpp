/*
 * Holds the process-wide instance table, created on first use.
 */
#include "statekit/service_locator.h"

std::unordered_map<std::type_index, std::any>& ServiceLocator::registry() {
    static std::unordered_map<std::type_index, std::any> instances;
    return instances;
}
