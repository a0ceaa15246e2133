/*
 * Hands the arguments after the program name to the client and returns its exit code, catching
 * what building the list may throw.
 */
#include <iostream>
#include <string>
#include <vector>

#include "client.hpp"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quorin::automation_client::run(args, std::cout, std::cerr);
  } catch (...) {
    std::cerr << "The automation client failed unexpectedly.\n";
    return 1;
  }
}
