// The least a C++ program of this project pays at start: the C++ runtime loaded and one
// line written. `sagrin --list` is measured against it.

#include <iostream>

int main() { std::cout << "floor\n"; }
