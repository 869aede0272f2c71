/*
 * Creates the one shared Navigator on first use and returns it.
 */
#include "components/navigation.h"

Navigator& Navigator::instance() {
    static Navigator navigator;
    return navigator;
}
