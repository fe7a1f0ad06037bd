// The launcher that Windows self-update tests install: it leaves a mark in the folder it
// was started in and ends; with --wait it stays (the process the script ends).

#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--wait") {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        return 0;
    }
    std::ofstream("started.marker") << "started\n";
    return 0;
}
