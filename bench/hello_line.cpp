// The peer of the "start-up" row: a C++ program that prints one line, built with the flags of
// the rest of the tree, so the row shows what the suite's own start-up adds.
#include <iostream>

int main() {
    std::cout << "hello from a C++ program\n";
    return 0;
}
