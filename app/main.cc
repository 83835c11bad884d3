// corvena: the desktop app, `serve`, and `api` subcommands.
#include <cstdio>

int main() {
  std::puts("Corvena");
  return 0;
}
