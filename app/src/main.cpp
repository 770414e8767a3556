#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelvaro %s\n", KVR_VERSION);
    return 0;
  }
  std::printf("kelvaro %s\n", KVR_VERSION);
  std::fprintf(stderr, "la fenêtre du programme n'est pas encore disponible\n");
  return 0;
}
