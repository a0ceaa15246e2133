#include "lib/run_desktop_app.hpp"

int main(int argc, char** argv) { quorin::lib::run_desktop_app(argc, argv); }
