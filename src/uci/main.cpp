// The UCI engine's entry point.
#include <iostream>
#include <string>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
    }
    return 0;
}
