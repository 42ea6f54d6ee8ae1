/* Prints the version that the shared library reports, for the Version test. */
#include <kolva/kolva.h>

#include <cstdio>

int main() {
    std::puts(kolva_version());
    return 0;
}
