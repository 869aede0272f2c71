#include "app/startup.h"

int main(int argc, char* argv[]) {
    return runKestrune(argc, argv);
}
