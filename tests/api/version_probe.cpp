/* Prints the version that the shared library reports, for the Version test. */
#include <cstdio>

#include <kolva/kolva.h>

int main() {
    std::puts(kolva_version());
    return 0;
}
