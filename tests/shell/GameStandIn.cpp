// The game a test starts: it writes, into the folder it was started in, how many
// arguments it was given (its own name counts as one), then ends. It also carries the
// launcher's Windows resources, for the test that reads them back after confector.

#include <cstdio>

int main(int argc, char**)
{
    if (std::FILE* file = std::fopen("game-started.txt", "wb")) {
        std::fprintf(file, "%d", argc);
        std::fclose(file);
    }
    return 0;
}
